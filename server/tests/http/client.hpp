#pragma once
// A small blocking HTTP/1.1 client over loopback for the server tests: raw bytes out, parsed
// answers in (Content-Length, chunked or until close), and body decoders for every coding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::http::testing {

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // as sent (still encoded, chunks joined)

    // First header of that name (case-insensitive), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
};

class Client {
public:
    explicit Client(std::uint16_t port);  // connects to 127.0.0.1
    // Connects from another loopback address ("127.0.0.2"), as a second device would.
    Client(std::uint16_t port, const char* source);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(std::string_view bytes);
    void shutdown_write();
    // Reads one whole answer. Fails the test (and returns status 0) on EOF or a timeout.
    Reply read_reply(int timeout_ms = 5000);
    // For chunked answers: reads the head only, then one chunk at a time (nullopt at the end
    // of the body or on EOF).
    Reply read_head(int timeout_ms = 5000);
    std::optional<std::string> read_chunk(int timeout_ms = 5000);
    // True when the server closed the connection within the time.
    bool closed_within(int timeout_ms);
    // True when something (an answer, or the close) can be read within the time.
    bool readable_within(int timeout_ms);
    // Reads and drops whatever arrives until the server closes the connection: the number of
    // bytes, or nullopt when it is still open after `timeout_ms` in all.
    std::optional<std::size_t> drain_until_closed(int timeout_ms);

    // GET/POST helpers: one request on this connection, one answer.
    Reply request(std::string_view method, std::string_view target,
                  std::vector<std::pair<std::string, std::string>> headers = {},
                  std::string_view body = {});

private:
    int fd_ = -1;
    std::string buf_;
    bool fill(int timeout_ms);  // reads more into buf_; false on EOF/timeout
    std::optional<std::string> read_line(int timeout_ms);
};

// One request on a fresh connection.
Reply fetch(std::uint16_t port, std::string_view method, std::string_view target,
            std::vector<std::pair<std::string, std::string>> headers = {},
            std::string_view body = {});

// Decodes a whole body of that coding ("gzip", "deflate", "br", "zstd").
std::string decode(std::string_view coding, std::string_view data);

// Incremental decoder for streamed bodies of any coding: feed() returns what the bytes so
// far decode to.
class StreamDecoder {
public:
    explicit StreamDecoder(std::string_view coding);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;
    std::string feed(std::string_view data);

private:
    std::string coding_;
    void* state_ = nullptr;
};

}  // namespace korvel::http::testing
