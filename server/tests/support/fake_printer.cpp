#include "support/fake_printer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/loopback_server.hpp"

namespace korvel::testsupport {

namespace {

// Waits for a connection; -1 when `stopping` was set or the socket failed.
template <class Stop>
int accept_until(int listen_fd, Stop stopping) {
    while (!stopping()) {
        pollfd p{listen_fd, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (r <= 0) continue;
        int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) return c;
    }
    return -1;
}

std::string loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace

FakePrinter::FakePrinter() {
    listen_fd_ = listen_loopback(64, port_);
    // Accepted connections inherit the listener's receive buffer, and the window is sized from
    // it at the handshake, so it has to be small before any connection arrives.
    int small = 1024;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    acceptor_ = std::thread([this] { serve(); });
}

FakePrinter::~FakePrinter() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    acceptor_.join();
    for (auto& t : readers_) t.join();
    ::close(listen_fd_);
}

std::string FakePrinter::address() const { return loopback(port_); }

void FakePrinter::serve() {
    for (;;) {
        int c = accept_until(listen_fd_, [this] {
            std::lock_guard lk(mu_);
            return stopping_;
        });
        if (c < 0) return;
        std::lock_guard lk(mu_);
        readers_.emplace_back([this, c] {
            std::string bytes;
            char buf[65536];
            for (;;) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n > 0) {
                    bytes.append(buf, static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                break;
            }
            ::close(c);
            std::lock_guard lk2(mu_);
            jobs_.push_back(std::move(bytes));
            cv_.notify_all();
        });
    }
}

std::vector<std::string> FakePrinter::wait_for(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, timeout, [&] { return jobs_.size() >= n; });
    return jobs_;
}

std::vector<std::string> FakePrinter::received() {
    std::lock_guard lk(mu_);
    return jobs_;
}

StalledPrinter::StalledPrinter() {
    listen_fd_ = listen_loopback(64, port_);
    // Accepted connections inherit the listener's receive buffer, and the window is sized from
    // it at the handshake, so it has to be small before any connection arrives.
    int small = 1024;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    acceptor_ = std::thread([this] {
        for (;;) {
            int c = accept_until(listen_fd_, [this] {
                std::lock_guard lk(mu_);
                return stopping_;
            });
            if (c < 0) return;
            std::lock_guard lk(mu_);
            conns_.push_back(c);
        }
    });
}

StalledPrinter::~StalledPrinter() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    acceptor_.join();
    for (int c : conns_) ::close(c);
    ::close(listen_fd_);
}

std::string StalledPrinter::address() const { return loopback(port_); }

int StalledPrinter::accepted() {
    std::lock_guard lk(mu_);
    return static_cast<int>(conns_.size());
}

UnansweredPort::UnansweredPort() {
    listen_fd_ = listen_loopback(0, port_);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    // Fill the accept queue (never accepted); once it is full the kernel drops new SYNs, so a
    // further connection attempt stays unanswered.
    for (int i = 0; i < 8; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers_.push_back(fd);
    }
    ::usleep(200 * 1000);
    // Probe: a further attempt must still be pending after a moment.
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{probe, POLLOUT, 0};
    ready_ = ::poll(&p, 1, 300) == 0;
    fillers_.push_back(probe);
}

UnansweredPort::~UnansweredPort() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_fd_);
}

std::string UnansweredPort::address() const { return loopback(port_); }

int refused_port() {
    int port = 0;
    int fd = listen_loopback(1, port);
    ::close(fd);
    return port;
}

std::optional<std::string> framed_text(const std::string& job) {
    const std::string head("\x1B\x40\x1B\x74\x0D", 5);
    const std::string tail("\n\n\n\n\x1D\x56\x42\x00", 8);
    if (job.size() < head.size() + tail.size() || job.compare(0, head.size(), head) != 0 ||
        job.compare(job.size() - tail.size(), tail.size(), tail) != 0)
        return std::nullopt;
    return job.substr(head.size(), job.size() - head.size() - tail.size());
}

std::string control_bytes(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n' || (c >= 0x20 && c != 0x7F)) continue;
        if (!out.empty()) out += ' ';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

}  // namespace korvel::testsupport
