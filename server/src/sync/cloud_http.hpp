#pragma once
// The HTTP client of the cloud calls, over libcurl: one request per call, a total time-out per
// client, TLS checked against the system's certificate store, no redirects followed (only the
// file download follows https redirects). Request and answer bodies are never logged (sign-in
// bodies carry passwords).
//
// Every answer is bounded before it can cost memory: a call keeps at most its BodyLimit of the
// decoded body (compressed answers are counted after decoding, so a small gzip bomb is cut off
// as early as a large plain body) and reads at most kHeaderLimit of headers. An answer that
// passes its limit makes the call fail (CloudResult::too_large), with one warn line on the
// `korvel_pos::sync` target naming the method, the URL path and the limit. Nothing else is
// logged here: each caller writes the lines its own rules ask for.
//
// A client is a small value (its settings and a handle to its connection pool); each call
// builds its own curl handle over the shared pool, so one client and its copies may serve
// several threads at once and reuse each other's connections to the same host (GETs only:
// a request with a body opens its own connection, so that it is never sent twice).
//
// Every call blocks its thread until the answer is complete or the time-out passes: call it
// from a thread of a blocking pool (sync/cloud_runtime.hpp, or a handler's Response::later),
// never from a server worker or the cloud runtime's own thread. stream_get blocks for as long
// as the stream lasts: give it a thread of its own (CloudStreamThread).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korvel::sync {

// What a call reads of the answer's headers (status line, every header, redirects included).
inline constexpr std::size_t kHeaderLimit = 256 * 1024;
// The body a JSON answer may have: far above any configuration, order list or ticket list the
// cloud sends, far below what could hurt a venue PC.
inline constexpr std::size_t kJsonAnswerLimit = 4 * 1024 * 1024;
// The body of a venue configuration answer: the largest menu the apply takes (50,000 items,
// with their option groups) fits, a hostile answer stays far below what could hurt a venue PC.
inline constexpr std::size_t kConfigAnswerLimit = 32 * 1024 * 1024;
// What a call that never reads the body drains of it before it gives up on the answer.
inline constexpr std::size_t kDiscardLimit = 1024 * 1024;

// How much of the answer's body a call keeps. `keep` false reads the body and drops it (the
// status is all the caller needs); `max_bytes` bounds the decoded body either way.
struct BodyLimit {
    std::size_t max_bytes = kJsonAnswerLimit;
    bool keep = true;

    // Kept, at most kJsonAnswerLimit: every answer a caller parses.
    static constexpr BodyLimit json() { return {kJsonAnswerLimit, true}; }
    // Kept, at most kConfigAnswerLimit: the whole venue configuration.
    static constexpr BodyLimit config() { return {kConfigAnswerLimit, true}; }
    // Not kept, at most kDiscardLimit read: outbox push, kitchen display push, health check,
    // acknowledgements, password change, ticket submission.
    static constexpr BodyLimit none() { return {kDiscardLimit, false}; }
    static constexpr BodyLimit keep_at_most(std::size_t n) { return {n, true}; }
};

// The whole answer: status and, when the call keeps its body, the decoded body.
struct CloudAnswer {
    long status = 0;
    std::string body;
};

// What a cloud call gave. Three outcomes:
//   no answer:     !headers_arrived — connection failure, time-out before the headers, a
//                  request that could not be built; `error` says why, nothing else is set.
//   body failed:   headers_arrived && !answer — the status line and headers came (`status`),
//                  then the body broke off (time-out, connection loss, a decoding error, or its
//                  limit was passed: `too_large`); `error` says why.
//   answered:      answer — the status and the body (empty when the call does not keep it).
// A call succeeded (ok()) only with an answer whose status is in 200..299; a call that only
// needs the status may take accepted() instead.
struct CloudResult {
    std::optional<CloudAnswer> answer;
    bool headers_arrived = false;
    long status = 0;         // the final answer's status once its headers arrived
    bool too_large = false;  // the body or the headers passed their limit
    bool cancelled = false;  // stream_get only: ended by its CloudCancel
    bool file_failed = false;  // download_to_file only: the file could not be created or written
    std::string error;       // why there is no (complete) answer; empty with an answer

    explicit operator bool() const { return answer.has_value(); }
    bool no_answer() const { return !headers_arrived; }
    bool body_failed() const { return headers_arrived && !answer; }
    bool ok() const { return answer && answer->status >= 200 && answer->status <= 299; }
    // For calls that never read the body: the status was in 200..299 and the answer stayed
    // within its limits; a body that broke off after such a status does not undo it.
    bool accepted() const { return headers_arrived && !too_large && status >= 200 && status <= 299; }
};

// A stop signal shared between the thread that runs a long call or wait and the one that ends
// it. Copies share one state. cancel() may be called from any thread at any time, also before
// the call starts (which then returns at once).
class CloudCancel {
public:
    CloudCancel();
    void cancel() const;
    bool cancelled() const;
    // Sleeps for `d` or until cancel(); true when cancelled (the waits between connections of
    // a stream use it so that shutdown never waits them out).
    bool wait_for(std::chrono::milliseconds d) const;

private:
    friend class CloudHttpClient;
    struct State;
    std::shared_ptr<State> s_;
};

struct CloudClientSettings {
    // The whole request, body included; zero for no limit (streams).
    std::chrono::milliseconds total_timeout{6000};
    // Reaching the server, TLS included; zero for curl's default (300 s) — or the total
    // time-out, whichever ends first.
    std::chrono::milliseconds connect_timeout{0};
    // TCP keep-alive probes on idle connections, so a stream whose peer vanished ends.
    bool tcp_keepalive = false;
    // Certificates to trust instead of the system's store (PEM); empty: the system's store.
    // Only tests set it, for their own loopback https server.
    std::filesystem::path ca_file;
};

class CloudHttpClient {
public:
    // A client whose every request ends after `timeout` in total. `error` says why it cannot
    // be used (the HTTP library could not be set up); empty when it can.
    static CloudHttpClient build(std::chrono::milliseconds timeout, std::string& error);
    static CloudHttpClient build(const CloudClientSettings& settings, std::string& error);
    // The client of a long-lived stream: `connect_timeout` to connect, no total or read
    // time-out, TCP keep-alive on.
    static CloudHttpClient build_stream(std::chrono::milliseconds connect_timeout,
                                        std::string& error);

    // GET with the given extra headers ("Name: value").
    CloudResult get(const std::string& url, const std::vector<std::string>& headers = {},
                    BodyLimit limit = BodyLimit::json()) const;
    // POST with Content-Type application/json and the given extra headers.
    CloudResult post_json(const std::string& url, const std::string& json,
                          const std::vector<std::string>& headers = {},
                          BodyLimit limit = BodyLimit::json()) const;
    // POST without a body (and without a content type), e.g. an acknowledgement.
    CloudResult post_empty(const std::string& url, const std::vector<std::string>& headers = {},
                           BodyLimit limit = BodyLimit::none()) const;
    // PATCH with Content-Type application/json, e.g. a configuration section.
    CloudResult patch_json(const std::string& url, const std::string& json,
                           const std::vector<std::string>& headers = {},
                           BodyLimit limit = BodyLimit::json()) const;

    // GET of a long-lived stream. With a 2xx answer, every piece of the decoded body is handed
    // to `on_piece` on the calling thread as the transport delivers it (pieces bear no relation
    // to lines or events; nothing is kept between them); `on_piece` may block, and the stream
    // is not read meanwhile; returning false ends the call. A status outside 200..299 ends the
    // call at its headers (answer with that status, no body read). Returns when the body ends,
    // the connection fails, `on_piece` says stop, or `cancel` fires (then `cancelled`, promptly
    // also while the stream is silent). An ended stream that delivered its body is an answer;
    // one cut off is "body failed". Build the client with build_stream().
    CloudResult stream_get(const std::string& url, const std::vector<std::string>& headers,
                           const std::function<bool(std::string_view)>& on_piece,
                           const CloudCancel& cancel) const;

    // GET of a file into `path`, which must not exist yet (created with mode 0600, never
    // through an existing file or link). Only https: the URL and every redirect (at most 5)
    // must be https. Writes at most `max_bytes`; more makes the call fail with too_large. A
    // status outside 200..299 ends the call at its headers: answer with that status, nothing
    // written. On every outcome but a complete 2xx body the file is removed again, so the
    // caller finds either the whole file or none. The answer's body is never kept in memory.
    CloudResult download_to_file(const std::string& url, const std::filesystem::path& path,
                                 std::size_t max_bytes,
                                 const std::vector<std::string>& headers = {}) const;

    std::chrono::milliseconds timeout() const { return settings_.total_timeout; }
    const CloudClientSettings& settings() const { return settings_; }

private:
    struct Pool;
    struct Transfer;
    CloudHttpClient(CloudClientSettings s, std::shared_ptr<Pool> pool)
        : settings_(s), pool_(std::move(pool)) {}
    CloudResult perform(const char* method, const std::string& url, const std::string* body,
                        const std::vector<std::string>& headers, Transfer& t,
                        const CloudCancel* cancel) const;
    CloudClientSettings settings_;
    std::shared_ptr<Pool> pool_;  // connections, DNS and TLS sessions shared by every copy
};

// A thread of its own for one long-lived streaming task, so that neither a shared pool nor
// shutdown ever waits on the stream. `body` runs at once on the new thread with the thread's
// CloudCancel; it must return soon after that fires (stream_get and CloudCancel::wait_for do).
// stop() fires the cancel and joins; the destructor stops too.
class CloudStreamThread {
public:
    explicit CloudStreamThread(std::function<void(const CloudCancel&)> body);
    ~CloudStreamThread();
    CloudStreamThread(const CloudStreamThread&) = delete;
    CloudStreamThread& operator=(const CloudStreamThread&) = delete;
    void stop();
    const CloudCancel& cancel() const { return cancel_; }

private:
    CloudCancel cancel_;
    std::thread thread_;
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

// "503 Service Unavailable", "412 Precondition Failed"; "<unknown status code>" after a number
// without a standard reason phrase. The texts reach pages and answers, so they are the
// standard phrases exactly.
std::string status_with_reason(long status);

}  // namespace korvel::sync
