#include "sync/cloud_http.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "util/log.hpp"

namespace korvel::sync {

namespace {

bool global_init() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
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

}  // namespace

// A curl share handle: the connection cache, DNS cache and TLS sessions of one client and all
// its copies, each part behind its own lock because calls run on many threads at once.
struct CloudHttpClient::Pool {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];

    Pool() {
        share = curl_share_init();
        if (!share) return;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Pool() {
        if (share) curl_share_cleanup(share);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Pool*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Pool*>(user)->locks[data].unlock();
    }
};

bool header_line_sendable(std::string_view line) {
    for (unsigned char c : line) {
        if (c != '\t' && (c < 32 || c > 126)) return false;
    }
    return true;
}

void set_sync_token_header(std::vector<std::string>& headers, std::string_view token) {
    std::string line = "X-Korvel-Sync-Token: ";
    line.append(token);
    headers.push_back(std::move(line));
}

CloudHttpClient CloudHttpClient::build(std::chrono::milliseconds timeout, std::string& error) {
    error.clear();
    if (!global_init()) {
        error = "the HTTP library could not be initialised";
        return CloudHttpClient(timeout, nullptr);
    }
    auto pool = std::make_shared<Pool>();
    if (!pool->share) error = "the HTTP connection pool could not be set up";
    return CloudHttpClient(timeout, std::move(pool));
}

CloudResult CloudHttpClient::post_json(const std::string& url, const std::string& json,
                                       const std::vector<std::string>& headers) const {
    std::vector<std::string> all;
    all.reserve(headers.size() + 1);
    all.emplace_back("Content-Type: application/json");
    all.insert(all.end(), headers.begin(), headers.end());
    return perform("POST", url, &json, all);
}

CloudResult CloudHttpClient::get(const std::string& url,
                                 const std::vector<std::string>& headers) const {
    return perform("GET", url, nullptr, headers);
}

CloudResult CloudHttpClient::perform(const char* method, const std::string& url,
                                     const std::string* body,
                                     const std::vector<std::string>& headers) const {
    CloudResult out;
    std::unique_ptr<CURL, CurlDeleter> h(global_init() ? curl_easy_init() : nullptr);
    if (!h) {
        out.error = "the HTTP request could not be prepared";
        return out;
    }
    std::unique_ptr<curl_slist, SlistDeleter> list;
    for (const auto& line : headers) {
        if (!header_line_sendable(line)) {
            out.error = "a request header holds a byte that a header cannot carry";
            return out;
        }
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) {
            out.error = "the HTTP request could not be prepared";
            return out;
        }
        list.release();
        list.reset(next);
    }
    // Without an explicit empty Expect, curl waits for a "100 Continue" on larger bodies.
    if (body) {
        curl_slist* next = curl_slist_append(list.get(), "Expect:");
        if (next) {
            list.release();
            list.reset(next);
        }
    }

    std::string received;
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (pool_ && pool_->share) curl_easy_setopt(c, CURLOPT_SHARE, pool_->share);
    // curl sends a request again on a fresh connection when a reused one closes before any
    // answer. Harmless for a GET, but a POST might then reach the cloud twice (a batch, a
    // branch switch), so requests with a body always open their own connection; TLS sessions
    // are still resumed from the pool.
    if (body) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    if (body) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(c);
    auto log = util::logger(util::kLogSync);
    if (rc != CURLE_OK) {
        out.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        log->debug("cloud {} {} gave no answer: {}", method, url_for_log(url), out.error);
        return out;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    log->debug("cloud {} {} answered {}", method, url_for_log(url), status);
    out.answer = CloudAnswer{status, std::move(received)};
    return out;
}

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

}  // namespace korvel::sync
