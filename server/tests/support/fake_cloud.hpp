#pragma once
// A fake of the cloud's HTTP API for tests: a small HTTP/1.1 server on 127.0.0.1 (port of the
// system's choice) that records every request and answers from a script.
//
//     korvel::testsupport::FakeCloud cloud;
//     cloud.reply("POST", "/v1/auth/login", FakeReply::json(401, R"({"ok":false,"message":"X"})"));
//     ... KORVEL_SYNC_API_URL = cloud.base_url() ...
//     auto seen = cloud.requests_to("/v1/auth/login");
//
// Replies are matched by method and path (without the query). Several replies scripted for
// one route are used in order and the last one repeats; a request without a script gets 404
// {"ok":false,"message":"no script"}. Connections are kept alive as a client asks.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_server.hpp"

namespace korvel::testsupport {

struct FakeReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length etc.
    std::string body;
    // Waited before the answer is sent (a slow or timed-out cloud).
    std::chrono::milliseconds delay{0};
    // When non-empty, the body is sent chunked, one chunk per entry, with `chunk_delay` before
    // each; `body` is then ignored.
    std::vector<std::string> chunks;
    std::chrono::milliseconds chunk_delay{0};
    // Close the connection after reading the request, without any answer.
    bool drop = false;
    // When non-empty, the body is sent chunked as `repeat_prefix`, then `repeat` again and
    // again (`repeat_count` times, 0: until the client goes away), then `repeat_suffix`;
    // `body` and `chunks` are then ignored. A hostile cloud's endless or inflating answer.
    std::string repeat;
    std::uint64_t repeat_count = 0;
    std::string repeat_prefix, repeat_suffix;

    // When set, the body is a chunked stream that never ends by itself: one chunk per piece
    // the feed gives, until it gives nothing (an empty piece sends nothing and asks again) or
    // the client goes away. The feed should wait a little when it has nothing to give.
    std::function<std::optional<std::string>()> feed;

    static FakeReply json(int status, std::string body);
    static FakeReply text(int status, std::string content_type, std::string body);
    static FakeReply dropped();
    // An answer whose body never ends (spaces inside an unclosed JSON array).
    static FakeReply endless(int status);
    // "Content-Encoding: gzip" over a few MiB that inflate to `decoded_bytes` zero bytes.
    static FakeReply gzip_zeros(int status, std::uint64_t decoded_bytes);
};

struct FakeRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // First header of that name (case-insensitive).
    std::optional<std::string> header(const std::string& name) const;
};

class FakeCloud {
public:
    FakeCloud();
    ~FakeCloud();  // stops at once, also while replies are being delayed
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    int port() const { return server_.port(); }
    std::string base_url() const;  // "http://127.0.0.1:PORT", no trailing "/"

    // Appends a reply to the script of (method, path).
    void reply(const std::string& method, const std::string& path, FakeReply r);
    // Answers (method, path) from `handler` instead of a script: a cloud that keeps state.
    // The handler runs on the connection's thread, outside the fake's lock.
    using Handler = std::function<FakeReply(const FakeRequest&)>;
    void handle(const std::string& method, const std::string& path, Handler handler);
    // Forgets the script and the recorded requests.
    void reset();

    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requests_to(const std::string& path) const;
    // Waits until at least n requests were recorded; false on time-out.
    bool wait_for_requests(std::size_t n,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    void serve(int fd);
    FakeReply next_reply(const FakeRequest& req);
    bool sleep_unless_stopped(std::chrono::milliseconds d);

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, std::vector<FakeReply>> script_;
    std::map<std::pair<std::string, std::string>, std::size_t> used_;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
    std::vector<FakeRequest> requests_;
    LoopbackServer server_{[this](int fd) { serve(fd); }};  // last: serve uses the members above
};

}  // namespace korvel::testsupport
