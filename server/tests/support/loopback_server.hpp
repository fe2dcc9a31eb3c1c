#pragma once
// The listening side that the fake peers of the tests share: a socket on 127.0.0.1 with a port
// of the system's choice, and a server that gives every accepted connection a thread of its own.

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvel::testsupport {

// A listening socket on 127.0.0.1; `port` receives the port chosen. Throws when it cannot be
// set up.
int listen_loopback(int backlog, int& port);

// Runs `serve(fd)` on a thread of its own for every connection accepted; the connection is
// closed when serve returns. stop() (also the destructor) shuts every open connection and the
// listener down and joins every thread; an owner whose serve uses its own members calls it
// first thing in its destructor.
class LoopbackServer {
public:
    explicit LoopbackServer(std::function<void(int fd)> serve);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // Whether stop() has begun: a serve that waits on more than its socket asks this.
    bool stopping() const;
    void stop();

private:
    void accept_loop();
    void run(int fd);

    std::function<void(int)> serve_;
    int listen_fd_ = -1;
    int port_ = 0;
    mutable std::mutex mu_;
    bool stopping_ = false;
    bool stopped_ = false;
    std::vector<int> conns_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace korvel::testsupport
