/*
 * Makes HTTP calls to the cloud through libcurl, as bounded in-memory answers, file downloads or
 * endless streams. The public calls each fill a Transfer that says where the body goes and which
 * limits hold, then hand it to perform, which sets up a fresh easy handle and runs it. curl feeds
 * the answer to the Transfer's callbacks; a callback that wants to stop sets a flag and refuses
 * the data, and perform turns the flags into a CloudResult. Copies of a client share one
 * connection pool, while handles and Transfers belong to a single call. Streams run on a multi
 * handle registered with a CloudCancel, so another thread can wake and end them.
 */
#include "sync/cloud_http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "util/log.hpp"

namespace korvel::sync {

namespace {

// The local static runs curl's global set-up once, even when several threads arrive together, and
// remembers the outcome: a failed set-up is not tried again.
bool global_init() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

// The URL without its query, for log lines (a query may name a slug, never a secret, but the
// path is all a reader of the log needs).
std::string_view url_for_log(std::string_view url) {
    auto q = url.find('?');
    return q == std::string_view::npos ? url : url.substr(0, q);
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Only s is lowered, so the prefix must be given in lower case: "Location: /a" matches
// "location:", but a prefix written "Location:" would match nothing. Only ASCII letters are
// folded.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

// ---- cancellation ----------------------------------------------------------------------

struct CloudCancel::State {
    // Guards both cancelled and multi. Registering a stream and cancelling it take the same lock,
    // so neither can miss the other.
    std::mutex mu;
    std::condition_variable cv;
    bool cancelled = false;
    CURLM* multi = nullptr;  // the stream call running under this token, to wake its poll
};

// The state sits behind a shared pointer, so a copy of the token given to another thread sees the
// same cancellation.
CloudCancel::CloudCancel() : s_(std::make_shared<State>()) {}

// The wake-up is sent under the lock because perform clears multi under that lock before it
// destroys the handle; outside it, the call could touch a handle already gone. Nothing here sets
// cancelled back, so a cancelled token stays cancelled.
void CloudCancel::cancel() const {
    {
        std::lock_guard<std::mutex> l(s_->mu);
        s_->cancelled = true;
        if (s_->multi) curl_multi_wakeup(s_->multi);
    }
    s_->cv.notify_all();
}

bool CloudCancel::cancelled() const {
    std::lock_guard<std::mutex> l(s_->mu);
    return s_->cancelled;
}

// Returns true as soon as the token is cancelled, at once if it already was, and false when the
// time ran out. A retry loop can use it as a sleep that ends early.
bool CloudCancel::wait_for(std::chrono::milliseconds d) const {
    std::unique_lock<std::mutex> l(s_->mu);
    return s_->cv.wait_for(l, d, [&] { return s_->cancelled; });
}

// The thread starts in this initialiser and takes a copy of cancel_, so cancel_ must be
// constructed before thread_. An exception that leaves the body would end the process.
CloudStreamThread::CloudStreamThread(std::function<void(const CloudCancel&)> body)
    : thread_([c = cancel_, b = std::move(body)] { b(c); }) {}

CloudStreamThread::~CloudStreamThread() { stop(); }

// Cancelling comes first, or the join would wait for a body that nobody told to end. The join
// still lasts until the body returns, so the body has to watch its token. A second call finds
// nothing to join; the body's own thread must not call this, as it would join itself.
void CloudStreamThread::stop() {
    cancel_.cancel();
    if (thread_.joinable()) thread_.join();
}

// ---- connection pool -------------------------------------------------------------------

// A curl share handle: the connection cache, DNS cache and TLS sessions of one client and all
// its copies, each part behind its own lock because calls run on many threads at once.
struct CloudHttpClient::Pool {
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by curl's lock number, so a DNS lookup does
    // not block a thread that is after a connection.
    std::mutex locks[CURL_LOCK_DATA_LAST];

    Pool() {
        share = curl_share_init();
        if (!share) return;
        // The lock functions are set before any data is shared. curl keeps the address of this
        // object as user data, so a Pool must stay where it was built, which is why copying is
        // deleted.
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Pool() {
        // curl refuses to free a share that a handle still uses. The client keeps the pool alive
        // during a call, and the call's easy handle is gone when perform returns.
        if (share) curl_share_cleanup(share);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // curl also says whether it wants shared or single access; that is ignored and the lock is
    // exclusive either way.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Pool*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Pool*>(user)->locks[data].unlock();
    }
};

// ---- one transfer ----------------------------------------------------------------------

// Where the body of one transfer goes, and what the callbacks saw of the answer.
struct CloudHttpClient::Transfer {
    enum class Sink { keep, discard, file, stream };
    Sink sink = Sink::keep;
    std::size_t max_body = kJsonAnswerLimit;
    bool follow_redirects = false;
    std::string body;                                             // Sink::keep
    int fd = -1;                                                  // Sink::file
    // Borrowed, like cancel below: both point at arguments of stream_get and stay valid because
    // perform returns only when the transfer is over.
    const std::function<bool(std::string_view)>* on_piece = nullptr;  // Sink::stream
    const CloudCancel* cancel = nullptr;

    CURL* handle = nullptr;
    // Summed over all header blocks of the call, so interim answers, redirects and trailers use up
    // the same limit.
    std::size_t header_bytes = 0;
    std::size_t body_bytes = 0;
    // Belongs to the current header block and is cleared at each status line, so the Location of
    // one redirect is not counted for the next answer.
    bool block_has_location = false;
    bool final_headers = false;  // the headers of the answer that counts are complete
    long status = 0;
    bool too_large = false;
    std::size_t limit_passed = 0;  // which limit, for the log line
    bool stopped_at_status = false;  // a non-2xx answer of a file or stream call
    bool stopped_by_caller = false;
    bool cancelled = false;
    bool file_failed = false;
    int file_errno = 0;

    // A plain call's transfer: the body kept or drained, within the limit.
    static Transfer bounded(BodyLimit limit) {
        Transfer t;
        t.sink = limit.keep ? Sink::keep : Sink::discard;
        t.max_body = limit.max_bytes;
        return t;
    }

    // curl calls this once per complete header line, and any return value other than the line's
    // length aborts the transfer. The state follows the blocks: a 302 with a Location leaves
    // final_headers unset, the next status line starts a new block, and the blank line after a 200
    // fixes that status as the one that counts.
    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        t->header_bytes += n;
        if (t->header_bytes > kHeaderLimit) {
            t->too_large = true;
            t->limit_passed = kHeaderLimit;
            return 0;
        }
        std::string_view line(data, n);
        if (t->final_headers) return n;  // trailers
        if (starts_with_ci(line, "http/")) {
            t->block_has_location = false;
            return n;
        }
        if (starts_with_ci(line, "location:")) t->block_has_location = true;
        // Only the blank line that closes a block leads on to the decision below, since a Location
        // may come anywhere before it.
        if (line != "\r\n" && line != "\n") return n;

        long code = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 100 && code <= 199) return n;  // an interim answer; the real one follows
        // A 3xx without a Location gives curl nothing to follow, so it is treated as the final
        // answer.
        if (t->follow_redirects && code >= 300 && code <= 399 && t->block_has_location)
            return n;  // curl follows it
        // From here on, a transfer that breaks off can still report its status.
        t->final_headers = true;
        t->status = code;
        if ((t->sink == Sink::file || t->sink == Sink::stream) && (code < 200 || code > 299)) {
            // Only a 2xx body belongs in a file or a stream; the status says all.
            t->stopped_at_status = true;
            return 0;
        }
        return n;
    }

    // Returning less than n makes curl fail the transfer with a general write error, so each
    // refusal first sets the flag from which perform takes the real reason. A stream piece leaves
    // before the size check: a stream has no total limit.
    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        if (t->sink == Sink::stream) {
            // Checked for each piece, so a stream that keeps delivering data also stops soon after
            // a cancel.
            if (t->cancel && t->cancel->cancelled()) {
                t->cancelled = true;
                return 0;
            }
            if (!(*t->on_piece)(std::string_view(data, n))) {
                t->stopped_by_caller = true;
                return 0;
            }
            return n;
        }
        // body_bytes never exceeds max_body, so the subtraction cannot wrap, whereas adding n to
        // the count could overflow. With a limit of 100 and 90 received, a piece of 10 still fits
        // and one of 11 is refused whole. Discarded bodies are counted as well.
        if (n > t->max_body - t->body_bytes) {
            t->too_large = true;
            t->limit_passed = t->max_body;
            return 0;
        }
        t->body_bytes += n;
        switch (t->sink) {
            // With a limit of 100, 60 bytes held and a capacity of 64, a piece of 10 asks for
            // max(128, 70) and is cut to 100.
            case Sink::keep:
                // Grown by doubling but never past the limit, so a body at its limit costs
                // the limit, not the next power of two.
                if (t->body.size() + n > t->body.capacity())
                    t->body.reserve(std::min(t->max_body, std::max(t->body.capacity() * 2,
                                                                   t->body.size() + n)));
                t->body.append(data, n);
                break;
            case Sink::discard: break;
            case Sink::file: {
                size_t off = 0;
                // write may take only part of the piece, so it goes on from off until everything
                // is stored.
                while (off < n) {
                    ssize_t w = ::write(t->fd, data + off, n - off);
                    // A signal interrupted the call before anything was written; the same bytes
                    // are tried again.
                    if (w < 0 && errno == EINTR) continue;
                    // A result of 0 counts as a failure too, or the loop could spin without
                    // progress. errno is saved now because later calls may overwrite it before
                    // perform builds the message.
                    if (w <= 0) {
                        t->file_failed = true;
                        t->file_errno = errno;
                        return 0;
                    }
                    off += static_cast<size_t>(w);
                }
                break;
            }
            // Not reached, as streams returned above; it keeps the switch complete over all sinks.
            case Sink::stream: break;
        }
        return n;
    }
};

// Allows tab and the bytes 32 to 126. Refusing CR and LF matters most: a value that contains them
// could otherwise add header lines of its own to the request.
bool header_line_sendable(std::string_view line) {
    for (unsigned char c : line) {
        if (c != '\t' && (c < 32 || c > 126)) return false;
    }
    return true;
}

// Adds the line without looking at the token; perform checks it with header_line_sendable, and a
// token with a forbidden byte makes the call fail before anything is sent.
void set_sync_token_header(std::vector<std::string>& headers, std::string_view token) {
    std::string line = "X-Korvel-Sync-Token: ";
    line.append(token);
    headers.push_back(std::move(line));
}

CloudHttpClient CloudHttpClient::build(std::chrono::milliseconds timeout, std::string& error) {
    CloudClientSettings s;
    s.total_timeout = timeout;
    return build(s, error);
}

// A total time-out of 0 means no limit to curl, which a stream needs because it has no expected
// end. The connect time-out still bounds the start, and keepalive probes let the system notice a
// dead peer on a silent connection.
CloudHttpClient CloudHttpClient::build_stream(std::chrono::milliseconds connect_timeout,
                                              std::string& error) {
    CloudClientSettings s;
    s.total_timeout = std::chrono::milliseconds(0);
    s.connect_timeout = connect_timeout;
    s.tcp_keepalive = true;
    return build(s, error);
}

// Returns a client in every case, so callers must look at error. A client without a usable pool
// still works as far as perform is concerned, with no sharing; if the library itself failed to
// start, each call returns an error.
CloudHttpClient CloudHttpClient::build(const CloudClientSettings& settings, std::string& error) {
    error.clear();
    if (!global_init()) {
        error = "the HTTP library could not be initialised";
        return CloudHttpClient(settings, nullptr);
    }
    // Shared ownership lets copies of the client use the same pool and frees it with the last of
    // them.
    auto pool = std::make_shared<Pool>();
    if (!pool->share) error = "the HTTP connection pool could not be set up";
    return CloudHttpClient(settings, std::move(pool));
}

namespace {

std::vector<std::string> with_json_type(const std::vector<std::string>& headers) {
    std::vector<std::string> all;
    all.reserve(headers.size() + 1);
    all.emplace_back("Content-Type: application/json");
    all.insert(all.end(), headers.begin(), headers.end());
    return all;
}

}  // namespace

CloudResult CloudHttpClient::get(const std::string& url, const std::vector<std::string>& headers,
                                 BodyLimit limit) const {
    Transfer t = Transfer::bounded(limit);
    return perform("GET", url, nullptr, headers, t, nullptr);
}

CloudResult CloudHttpClient::post_json(const std::string& url, const std::string& json,
                                       const std::vector<std::string>& headers,
                                       BodyLimit limit) const {
    Transfer t = Transfer::bounded(limit);
    return perform("POST", url, &json, with_json_type(headers), t, nullptr);
}

CloudResult CloudHttpClient::post_empty(const std::string& url,
                                        const std::vector<std::string>& headers,
                                        BodyLimit limit) const {
    Transfer t = Transfer::bounded(limit);
    // A pointer to an empty text, not null: perform takes null to mean a call without a body and
    // would send a GET.
    static const std::string empty;
    std::vector<std::string> all = headers;
    all.emplace_back("Content-Type:");  // curl would name a form otherwise
    return perform("POST", url, &empty, all, t, nullptr);
}

CloudResult CloudHttpClient::patch_json(const std::string& url, const std::string& json,
                                        const std::vector<std::string>& headers,
                                        BodyLimit limit) const {
    Transfer t = Transfer::bounded(limit);
    return perform("PATCH", url, &json, with_json_type(headers), t, nullptr);
}

// Blocks until the server ends the stream, on_piece returns false, the token is cancelled or the
// transfer fails. on_piece runs on the calling thread and sees only the body of a 2xx answer. A
// token has room for one registered stream, so it must not serve two calls at the same time.
CloudResult CloudHttpClient::stream_get(const std::string& url,
                                        const std::vector<std::string>& headers,
                                        const std::function<bool(std::string_view)>& on_piece,
                                        const CloudCancel& cancel) const {
    Transfer t;
    t.sink = Transfer::Sink::stream;
    t.on_piece = &on_piece;
    t.cancel = &cancel;
    return perform("GET", url, nullptr, headers, t, &cancel);
}

CloudResult CloudHttpClient::download_to_file(const std::string& url,
                                              const std::filesystem::path& path,
                                              std::size_t max_bytes,
                                              const std::vector<std::string>& headers) const {
    CloudResult out;
    if (url.rfind("https://", 0) != 0) {
        out.error = "only https downloads are allowed";
        return out;
    }
    Transfer t;
    t.sink = Transfer::Sink::file;
    t.max_body = max_bytes;
    t.follow_redirects = true;
    // O_EXCL makes an existing path an error, so no earlier file is overwritten, and the return
    // below leaves that file in place. Mode 0600 limits access to the owner, and O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile.
    t.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (t.fd < 0) {
        out.file_failed = true;
        out.error = "the download file could not be created: " +
                    std::system_category().message(errno);
        return out;
    }
    out = perform("GET", url, nullptr, headers, t, nullptr);
    // Closing can report a write error that the earlier writes did not show. It changes the result
    // only when the transfer had succeeded, so the first error is kept.
    if (::close(t.fd) != 0 && out.ok()) {
        out.file_failed = true;
        out.error = "the download file could not be written: " +
                    std::system_category().message(errno);
        // Without an answer the result no longer counts as a success, so the block below removes
        // the file.
        out.answer.reset();
    }
    if (!out.ok()) {
        // The error_code form keeps a failed removal from throwing and hiding the result of the
        // transfer.
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    return out;
}

// Runs one request from start to end on the calling thread. A null body makes it a GET whatever
// method says; otherwise method is POST or a verb to send in its place. t must be new for each
// call, since its counters and flags are not reset. A non-null cancel selects the multi handle
// that can be woken.
CloudResult CloudHttpClient::perform(const char* method, const std::string& url,
                                     const std::string* body,
                                     const std::vector<std::string>& headers, Transfer& t,
                                     const CloudCancel* cancel) const {
    CloudResult out;
    std::unique_ptr<CURL, CurlDeleter> h(global_init() ? curl_easy_init() : nullptr);
    if (!h) {
        out.error = "the HTTP request could not be prepared";
        return out;
    }
    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto append = [&](const char* line) {
        curl_slist* next = curl_slist_append(list.get(), line);
        // On failure curl leaves the old list as it was, and list still owns it.
        if (!next) return false;
        // After the first line curl returns the same head pointer again. Resetting without the
        // release would free the very list that was just extended.
        list.release();
        list.reset(next);
        return true;
    };
    for (const auto& line : headers) {
        // "Name:" alone is ours (it removes a header curl would add), never a caller's value.
        if (!header_line_sendable(line)) {
            out.error = "a request header holds a byte that a header cannot carry";
            return out;
        }
        if (!append(line.c_str())) {
            out.error = "the HTTP request could not be prepared";
            return out;
        }
    }
    // Without an explicit empty Expect, curl waits for a "100 Continue" on larger bodies.
    if (body) append("Expect:");

    // Starts empty so that the end of this function can tell whether curl wrote a message.
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = h.get();
    // on_header asks this handle for the response code, so it must be set before the transfer
    // starts.
    t.handle = c;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (pool_ && pool_->share) curl_easy_setopt(c, CURLOPT_SHARE, pool_->share);
    // curl sends a request again on a fresh connection when a reused one closes before any
    // answer. Harmless for a GET, but a POST might then reach the cloud twice (a batch, a
    // branch switch), so requests with a body always open their own connection; TLS sessions
    // are still resumed from the pool.
    if (body) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    if (t.follow_redirects) {
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    } else {
        // Without following, a 3xx comes back to the caller as an ordinary answer.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    }
    // Keeps curl from using signals for time-outs, which would be unsafe with calls on many
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.total_timeout.count()));
    // At 0 the option is left alone and curl's own default connect time-out applies.
    if (settings_.connect_timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(settings_.connect_timeout.count()));
    if (settings_.tcp_keepalive) {
        // The first probe goes out after 30 seconds of silence, and further ones follow every 15
        // seconds while no reply comes.
        curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 30L);
        curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 15L);
    }
    // Both checks are needed: the first verifies the certificate chain, the second that the
    // certificate is for the host being called.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings_.ca_file.c_str());
    // curl undoes a negotiated encoding before it calls on_body, so the body limits count decoded
    // bytes and a small compressed answer cannot grow past them.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // A proxy's CONNECT answer is not the cloud's: the header callback sees only the latter.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // curl keeps the pointer and does not copy the list, so list has to live until the transfer
    // has ended.
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    if (body) {
        if (std::strcmp(method, "POST") == 0) {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
        } else {
            // The body option below implies POST; this replaces just the verb on the request line.
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
        }
        // Not copied by curl either: the caller's body must stay unchanged until perform returns.
        // The explicit size lets it hold zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = CURLE_OK;
    if (!cancel) {
        rc = curl_easy_perform(c);
    } else {
        // A stream may stay silent for hours: run it on a multi handle whose poll the
        // cancel can wake, so ending it never waits for data or a time-out.
        CURLM* m = curl_multi_init();
        if (!m || curl_multi_add_handle(m, c) != CURLM_OK) {
            if (m) curl_multi_cleanup(m);
            out.error = "the HTTP request could not be prepared";
            return out;
        }
        bool registered = false;
        {
            // If the cancel came first, it is seen here and the transfer never starts; if it comes
            // later, it finds multi set and wakes the poll. The shared lock leaves no gap between
            // the two.
            std::lock_guard<std::mutex> l(cancel->s_->mu);
            if (!cancel->s_->cancelled) {
                cancel->s_->multi = m;
                registered = true;
            }
        }
        // Stands until curl reports a result, so a loop left early is not mistaken for success.
        rc = CURLE_ABORTED_BY_CALLBACK;
        if (!registered) {
            t.cancelled = true;
        } else {
            for (;;) {
                int running = 0;
                if (curl_multi_perform(m, &running) != CURLM_OK) break;
                int left = 0;
                bool done = false;
                while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
                    if (msg->msg == CURLMSG_DONE) {
                        rc = msg->data.result;
                        done = true;
                    }
                }
                // Tested before the cancel, so a transfer that has just finished keeps its real
                // result.
                if (done || running == 0) break;
                if (cancel->cancelled()) {
                    t.cancelled = true;
                    break;
                }
                // A wake-up sent between the check above and this call is not lost, because curl
                // makes the next poll return at once. Otherwise it waits for socket activity, for
                // at most 1000 ms.
                curl_multi_poll(m, nullptr, 0, 1000, nullptr);
            }
            // The pointer is withdrawn under the lock, which ends with this block, before the
            // handle is destroyed below. A late cancel then finds null and wakes nothing.
            std::lock_guard<std::mutex> l(cancel->s_->mu);
            cancel->s_->multi = nullptr;
        }
        curl_multi_remove_handle(m, c);
        curl_multi_cleanup(m);
    }

    out.too_large = t.too_large;
    out.cancelled = t.cancelled;
    out.file_failed = t.file_failed;
    if (t.too_large) {
        util::logger(util::kLogSync)
            ->warn("Cloud answer to {} {} passed its limit of {} bytes; the call failed", method,
                   url_for_log(url), t.limit_passed);
    }
    // An error status such as 404 is a complete answer as well and ends here with its body;
    // deciding what it means is left to the caller.
    if (rc == CURLE_OK && !t.cancelled) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        out.headers_arrived = true;
        out.status = status;
        out.answer = CloudAnswer{status, std::move(t.body)};
        return out;
    }
    // The transfer broke off after the headers. The status is passed on, but without an answer, as
    // the body is incomplete.
    if (t.final_headers) {
        out.headers_arrived = true;
        out.status = t.status;
        // This abort was on_header's own choice, so it counts as an answer with an empty body and
        // no error text.
        if (t.stopped_at_status) {
            out.answer = CloudAnswer{t.status, {}};
            return out;
        }
    }
    // Our own reasons come before curl's, which would only report a failed write for a callback
    // that refused data.
    if (t.cancelled) {
        out.error = "cancelled";
    } else if (t.too_large) {
        out.error = "the answer passed its limit of " + std::to_string(t.limit_passed) + " bytes";
    } else if (t.file_failed) {
        out.error = "the download file could not be written: " +
                    std::system_category().message(t.file_errno);
    } else if (t.stopped_by_caller) {
        out.error = "stopped by the caller";
    } else {
        out.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    }
    return out;
}

// One client for the whole process, built on first use, with a total limit of 6 seconds per call.
// If it cannot be built the process exits with code 1, so callers need no error check of their
// own.
const CloudHttpClient& cloud_http_client() {
    static const CloudHttpClient client = [] {
        std::string error;
        CloudHttpClient c = CloudHttpClient::build(std::chrono::seconds(6), error);
        if (!error.empty()) {
            util::logger(util::kLogMain)->critical("Failed to build the cloud HTTP client: {}",
                                                   error);
            std::fprintf(stderr, "Failed to build the cloud HTTP client: %s\n", error.c_str());
            std::exit(1);
        }
        return c;
    }();
    return client;
}

std::string cloud_base(std::string_view configured_url) {
    while (!configured_url.empty() && configured_url.back() == '/') configured_url.remove_suffix(1);
    return std::string(configured_url);
}

bool cloud_base_usable(std::string_view base) {
    if (base.size() < 7) return false;
    if (base.rfind("http://", 0) == 0) return true;
    return base.size() > 7 && base.rfind("https://", 0) == 0;
}

// 404 gives "404 Not Found". A code missing from the table, such as 299, keeps its number and gets
// a fixed text in place of the reason.
std::string status_with_reason(long status) {
    const char* reason = nullptr;
    switch (status) {
        case 100: reason = "Continue"; break;
        case 101: reason = "Switching Protocols"; break;
        case 102: reason = "Processing"; break;
        case 103: reason = "Early Hints"; break;
        case 200: reason = "OK"; break;
        case 201: reason = "Created"; break;
        case 202: reason = "Accepted"; break;
        case 203: reason = "Non Authoritative Information"; break;
        case 204: reason = "No Content"; break;
        case 205: reason = "Reset Content"; break;
        case 206: reason = "Partial Content"; break;
        case 207: reason = "Multi-Status"; break;
        case 208: reason = "Already Reported"; break;
        case 226: reason = "IM Used"; break;
        case 300: reason = "Multiple Choices"; break;
        case 301: reason = "Moved Permanently"; break;
        case 302: reason = "Found"; break;
        case 303: reason = "See Other"; break;
        case 304: reason = "Not Modified"; break;
        case 305: reason = "Use Proxy"; break;
        case 307: reason = "Temporary Redirect"; break;
        case 308: reason = "Permanent Redirect"; break;
        case 400: reason = "Bad Request"; break;
        case 401: reason = "Unauthorized"; break;
        case 402: reason = "Payment Required"; break;
        case 403: reason = "Forbidden"; break;
        case 404: reason = "Not Found"; break;
        case 405: reason = "Method Not Allowed"; break;
        case 406: reason = "Not Acceptable"; break;
        case 407: reason = "Proxy Authentication Required"; break;
        case 408: reason = "Request Timeout"; break;
        case 409: reason = "Conflict"; break;
        case 410: reason = "Gone"; break;
        case 411: reason = "Length Required"; break;
        case 412: reason = "Precondition Failed"; break;
        case 413: reason = "Payload Too Large"; break;
        case 414: reason = "URI Too Long"; break;
        case 415: reason = "Unsupported Media Type"; break;
        case 416: reason = "Range Not Satisfiable"; break;
        case 417: reason = "Expectation Failed"; break;
        case 418: reason = "I'm a teapot"; break;
        case 421: reason = "Misdirected Request"; break;
        case 422: reason = "Unprocessable Entity"; break;
        case 423: reason = "Locked"; break;
        case 424: reason = "Failed Dependency"; break;
        case 425: reason = "Too Early"; break;
        case 426: reason = "Upgrade Required"; break;
        case 428: reason = "Precondition Required"; break;
        case 429: reason = "Too Many Requests"; break;
        case 431: reason = "Request Header Fields Too Large"; break;
        case 451: reason = "Unavailable For Legal Reasons"; break;
        case 500: reason = "Internal Server Error"; break;
        case 501: reason = "Not Implemented"; break;
        case 502: reason = "Bad Gateway"; break;
        case 503: reason = "Service Unavailable"; break;
        case 504: reason = "Gateway Timeout"; break;
        case 505: reason = "HTTP Version Not Supported"; break;
        case 506: reason = "Variant Also Negotiates"; break;
        case 507: reason = "Insufficient Storage"; break;
        case 508: reason = "Loop Detected"; break;
        case 510: reason = "Not Extended"; break;
        case 511: reason = "Network Authentication Required"; break;
        default: break;
    }
    return std::to_string(status) + " " + (reason ? reason : "<unknown status code>");
}

}  // namespace korvel::sync
