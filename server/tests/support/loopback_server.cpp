/*
 * Accepts loopback connections on one thread and serves each on another, with a shutdown that
 * waits for them all. The mutex guards the stop flags and the list of open descriptors shared by
 * the acceptor, the workers and stop(). Shutting a socket down wakes the thread blocked on it,
 * which then finishes and can be joined.
 */
#include "support/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace korvel::testsupport {

int listen_loopback(int backlog, int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("loopback listener: socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        throw std::runtime_error("loopback listener: bind/listen failed");
    }
    // Port 0 let the system choose at bind, so the real number has to be read back.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

LoopbackServer::LoopbackServer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    listen_fd_ = listen_loopback(64, port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

bool LoopbackServer::stopping() const {
    std::lock_guard<std::mutex> lk(mu_);
    return stopping_;
}

void LoopbackServer::stop() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (stopped_) return;
        stopped_ = stopping_ = true;
        // Only shut down, not closed: run() still owns the descriptor and closes it once serve_
        // returns.
        for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The acceptor goes first because it alone adds to workers_; after this join the vector can be
    // walked without the lock.
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
}

void LoopbackServer::accept_loop() {
    while (true) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard<std::mutex> lk(mu_);
        // A connection accepted just as stop() took the lock missed its shutdown pass, so it is
        // closed here instead of getting a worker.
        if (fd < 0 || stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        conns_.push_back(fd);
        workers_.emplace_back([this, fd] { run(fd); });
    }
}

void LoopbackServer::run(int fd) {
    serve_(fd);
    std::lock_guard<std::mutex> lk(mu_);
    // Removal and close share one lock hold; otherwise stop() could shut down a descriptor number
    // already reused elsewhere.
    conns_.erase(std::remove(conns_.begin(), conns_.end(), fd), conns_.end());
    ::close(fd);
}

}  // namespace korvel::testsupport
