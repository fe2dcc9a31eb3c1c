#pragma once
// The HTTP client of the cloud calls, over libcurl: one request per call, a total time-out per
// client, TLS checked against the system's certificate store, no redirects followed. Request
// and answer bodies are never logged (sign-in bodies carry passwords); only the method, the
// URL path and the outcome are.
//
// A client is a small value (its settings and a handle to its connection pool); each call
// builds its own curl handle over the shared pool, so one client and its copies may serve
// several threads at once and reuse each other's connections to the same host (GETs only:
// a request with a body opens its own connection, so that it is never sent twice).
//
// Every call blocks its thread until the answer is complete or the time-out passes: call it
// from a thread of the blocking pool (sync/cloud_runtime.hpp), never from a server worker or
// the cloud runtime's own thread.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::sync {

// What a cloud call gave: an answer (any status, the whole body), or no answer (connection
// failure, time-out) with the reason.
struct CloudAnswer {
    long status = 0;
    std::string body;
};
struct CloudResult {
    std::optional<CloudAnswer> answer;
    std::string error;  // why there is no answer
    explicit operator bool() const { return answer.has_value(); }
};

class CloudHttpClient {
public:
    // A client whose every request ends after `timeout` in total. `error` says why it cannot
    // be used (the HTTP library could not be set up); empty when it can.
    static CloudHttpClient build(std::chrono::milliseconds timeout, std::string& error);

    // POST with Content-Type application/json and the given extra headers ("Name: value").
    CloudResult post_json(const std::string& url, const std::string& json,
                          const std::vector<std::string>& headers = {}) const;
    // GET with the given extra headers ("Name: value").
    CloudResult get(const std::string& url, const std::vector<std::string>& headers = {}) const;

    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    struct Pool;
    CloudHttpClient(std::chrono::milliseconds t, std::shared_ptr<Pool> pool)
        : timeout_(t), pool_(std::move(pool)) {}
    CloudResult perform(const char* method, const std::string& url, const std::string* body,
                        const std::vector<std::string>& headers) const;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<Pool> pool_;  // connections, DNS and TLS sessions shared by every copy
};

// Adds the one header that carries a business's sync token to a request's header list. The
// token goes as given; a token that cannot be a header value (anything but tab and visible
// ASCII) makes the request fail before anything is sent. The token is never logged.
void set_sync_token_header(std::vector<std::string>& headers, std::string_view token);

// Whether a "Name: value" line can be sent as it is: a tab or a byte 32..126 throughout, so a
// value can never end its header early or add one of its own.
bool header_line_sendable(std::string_view line);

// The process-wide client of the cloud tasks and the branch switch: built on first use with a
// total time-out of 6 seconds; a client that cannot be built ends the process.
const CloudHttpClient& cloud_http_client();

// The configured base URL without any trailing "/".
std::string cloud_base(std::string_view configured_url);
// Whether a base (already without trailing "/") can be called: at least "http://", or longer
// than "https://" and starting with it; both prefixes exact, lower case.
bool cloud_base_usable(std::string_view base);

}  // namespace korvel::sync
