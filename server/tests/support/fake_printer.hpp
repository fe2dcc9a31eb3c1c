#pragma once
// Fake network printers for the printing tests, all on 127.0.0.1 with a port of the system's
// choice:
// - FakePrinter accepts every connection, reads it to the end and keeps the bytes of each;
// - StalledPrinter accepts connections and never reads from them;
// - UnansweredPort listens with a full backlog, so a connection attempt is never answered.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvel::testsupport {

class FakePrinter {
public:
    FakePrinter();
    ~FakePrinter();
    FakePrinter(const FakePrinter&) = delete;
    FakePrinter& operator=(const FakePrinter&) = delete;

    int port() const { return port_; }
    // "127.0.0.1:<port>", a print target.
    std::string address() const;
    // Waits until at least n connections have ended (or the timeout passed) and returns the
    // bytes of every ended connection, in the order they ended.
    std::vector<std::string> wait_for(std::size_t n,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The jobs received so far.
    std::vector<std::string> received();

private:
    void serve();
    int listen_fd_ = -1;
    int port_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> jobs_;
    std::vector<std::thread> readers_;
    bool stopping_ = false;
    std::thread acceptor_;
};

class StalledPrinter {
public:
    StalledPrinter();
    ~StalledPrinter();
    StalledPrinter(const StalledPrinter&) = delete;
    StalledPrinter& operator=(const StalledPrinter&) = delete;
    std::string address() const;
    // Number of connections accepted so far.
    int accepted();

private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::mutex mu_;
    std::vector<int> conns_;
    bool stopping_ = false;
    std::thread acceptor_;
};

class UnansweredPort {
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    std::string address() const;
    // False when the backlog could not be filled on this machine (the test should skip).
    bool ready() const { return ready_; }

private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
    bool ready_ = false;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
int refused_port();

// The text of a network job: the bytes between the frame's set-up (ESC @, ESC t 13) and its
// end (four LF, GS V 66 0); nullopt when the job is not framed so.
std::optional<std::string> framed_text(const std::string& job);
// The control bytes of `text` other than LF (C0 and DEL), as hex ("1B 70"); empty when none.
std::string control_bytes(std::string_view text);

}  // namespace korvel::testsupport
