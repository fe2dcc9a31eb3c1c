/*
 * Plays an HTTP/1.1 server for tests: it records each request and answers with a scripted or
 * computed reply. serve runs one connection in a loop, where read_request parses a request,
 * next_reply records it and picks the answer, and the answer goes out as an open feed, a repeated
 * block, a plain body or a list of chunks. mu_ guards the scripts, handlers, counters, recorded
 * requests and stop flag, while cv_ announces both new requests and stopping.
 */
#include "support/fake_cloud.hpp"

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace korvel::testsupport {

namespace {

// The lambda takes unsigned char because tolower is undefined for negative char values.
bool iequal(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

// send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return; without it SIGPIPE could end the test process.
bool send_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Reads one request from `buf` + the socket. False when the peer closed or sent garbage.
bool read_request(int fd, std::string& buf, FakeRequest& out) {
    std::size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        char tmp[4096];
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
    }
    std::string head = buf.substr(0, head_end);
    // Bytes after the blank line stay in buf: they are the start of the body or of the next
    // request.
    buf.erase(0, head_end + 4);

    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    auto sp1 = first.find(' ');
    auto sp2 = first.find(' ', sp1 + 1);
    // Without a first space, sp1 + 1 wraps to 0 and the second search finds nothing either, so
    // both can be tested together here.
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    out.method = first.substr(0, sp1);
    out.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    // "/items?page=2" gives path "/items" and query "page=2"; without a "?" the path is the whole
    // target.
    auto q = out.target.find('?');
    out.path = out.target.substr(0, q);
    out.query = q == std::string::npos ? "" : out.target.substr(q + 1);

    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    bool chunked = false;
    std::size_t length = 0;
    while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        // The last header line has no line break, as head was cut before it; pos then passes the
        // end and the loop stops.
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        pos = e + 2;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon), value = trim(line.substr(colon + 1));
        if (iequal(name, "Content-Length")) length = std::stoul(value);
        if (iequal(name, "Transfer-Encoding") && value.find("chunked") != std::string::npos)
            chunked = true;
        out.headers.emplace_back(std::move(name), std::move(value));
    }
    // Reads until buf holds at least n bytes in total, not n more. A recv may bring extra bytes,
    // which stay in buf.
    auto fill = [&](std::size_t n) {
        while (buf.size() < n) {
            char tmp[4096];
            ssize_t r = ::recv(fd, tmp, sizeof tmp, 0);
            if (r <= 0) return false;
            buf.append(tmp, static_cast<std::size_t>(r));
        }
        return true;
    };
    if (chunked) {
        while (true) {
            std::size_t e;
            while ((e = buf.find("\r\n")) == std::string::npos)
                if (!fill(buf.size() + 1)) return false;
            // Chunk sizes are hexadecimal, so "1a" means 26 bytes; stoul stops at the first other
            // character, such as the ";" of an extension.
            std::size_t size = std::stoul(buf.substr(0, e), nullptr, 16);
            buf.erase(0, e + 2);
            // The 2 covers the line break after the data: for "5\r\nhello\r\n" it waits for 7
            // bytes and keeps 5. With size 0 the same step consumes the blank line that closes the
            // body.
            if (!fill(size + 2)) return false;
            out.body += buf.substr(0, size);
            buf.erase(0, size + 2);
            if (size == 0) break;
        }
    } else {
        // With neither length header the length is 0, so the body is empty and nothing is read.
        if (!fill(length)) return false;
        out.body = buf.substr(0, length);
        buf.erase(0, length);
    }
    return true;
}

}  // namespace

FakeReply FakeReply::json(int status, std::string body) {
    return text(status, "application/json", std::move(body));
}
FakeReply FakeReply::text(int status, std::string content_type, std::string body) {
    FakeReply r;
    r.status = status;
    r.headers.emplace_back("Content-Type", std::move(content_type));
    r.body = std::move(body);
    return r;
}
// serve leaves its loop on this flag before writing a single byte.
FakeReply FakeReply::dropped() {
    FakeReply r;
    r.drop = true;
    return r;
}

FakeReply FakeReply::endless(int status) {
    FakeReply r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    // An opened array followed by blanks is valid JSON so far, so a parser keeps waiting for more
    // instead of rejecting it.
    r.repeat_prefix = "[";
    r.repeat = std::string(64 * 1024, ' ');
    return r;
}

FakeReply FakeReply::gzip_zeros(int status, std::uint64_t decoded_bytes) {
    // One MiB of zeros deflated with a full flush is a block that stands on its own, so the
    // same bytes repeated make a valid stream of any length; an empty final block and the
    // gzip trailer (CRC and length of everything inflated) close it.
    constexpr std::size_t kBlock = 1024 * 1024;
    const std::string zeros(kBlock, '\0');
    z_stream z{};
    // Negative window bits give raw deflate data without a zlib wrapper, because the gzip header
    // and trailer are added by hand below.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string block(deflateBound(&z, kBlock) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = kBlock;
    z.next_out = reinterpret_cast<Bytef*>(block.data());
    z.avail_out = static_cast<uInt>(block.size());
    deflate(&z, Z_FULL_FLUSH);
    // avail_out is the room left over, so this cuts the buffer to the bytes actually produced.
    block.resize(block.size() - z.avail_out);
    deflateEnd(&z);

    // Rounds down to whole MiB with a minimum of one: 2.5 MiB gives 2 blocks, 0 gives 1.
    const std::uint64_t blocks = std::max<std::uint64_t>(1, decoded_bytes / kBlock);
    uLong block_crc = crc32(0L, reinterpret_cast<const Bytef*>(zeros.data()), kBlock);
    uLong crc = 0;
    // Derives the checksum of the joined blocks from the checksum of one, so the full decoded data
    // is never built.
    for (std::uint64_t i = 0; i < blocks; ++i) crc = crc32_combine(crc, block_crc, kBlock);
    const std::uint64_t size = blocks * kBlock;

    FakeReply r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    r.headers.emplace_back("Content-Encoding", "gzip");
    // The explicit length is needed because the literal contains NUL bytes, which would otherwise
    // end the string early.
    r.repeat_prefix = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    r.repeat = block;
    r.repeat_count = blocks;
    r.repeat_suffix = std::string("\x03\x00", 2);
    // gzip stores both trailer numbers low byte first, so 0x11223344 goes out as 44 33 22 11. The
    // size keeps only its low 32 bits, as the format requires.
    for (int i = 0; i < 4; ++i) r.repeat_suffix.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
    for (int i = 0; i < 4; ++i) r.repeat_suffix.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
    return r;
}

// Returns the first match, ignoring case; nullopt tells a missing header from an empty one.
std::optional<std::string> FakeRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequal(k, name)) return v;
    return std::nullopt;
}

FakeCloud::FakeCloud() = default;

FakeCloud::~FakeCloud() {
    {
        // Setting the flag under the mutex means a waiter cannot test it, miss the change and then
        // sleep through the notification. Waking the waiters before stop() lets delayed replies
        // end early.
        std::lock_guard<std::mutex> lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    server_.stop();
}

std::string FakeCloud::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port());
}

// Replies for the same method and path queue up and are used in the order they were added.
void FakeCloud::reply(const std::string& method, const std::string& path, FakeReply r) {
    std::lock_guard<std::mutex> lk(mu_);
    script_[{method, path}].push_back(std::move(r));
}

// A handler replaces an earlier one for the same key and takes precedence over scripted replies.
void FakeCloud::handle(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lk(mu_);
    handlers_[{method, path}] = std::move(handler);
}

void FakeCloud::reset() {
    std::lock_guard<std::mutex> lk(mu_);
    script_.clear();
    handlers_.clear();
    // The counters must go with the scripts, or a new script would start at the old position.
    used_.clear();
    requests_.clear();
}

// Returns a copy, so the test can inspect it while connections go on adding requests.
std::vector<FakeRequest> FakeCloud::requests() const {
    std::lock_guard<std::mutex> lk(mu_);
    return requests_;
}

// Compares the path without its query, whatever the method.
std::vector<FakeRequest> FakeCloud::requests_to(const std::string& path) const {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<FakeRequest> out;
    for (const auto& r : requests_)
        if (r.path == path) out.push_back(r);
    return out;
}

// n counts all requests since the start or the last reset, not those arriving after this call.
bool FakeCloud::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return requests_.size() >= n; });
}

FakeReply FakeCloud::next_reply(const FakeRequest& req) {
    std::unique_lock<std::mutex> lk(mu_);
    // Recorded before a reply is chosen, so requests that end in the 404 below show up too.
    requests_.push_back(req);
    cv_.notify_all();
    if (auto h = handlers_.find({req.method, req.path}); h != handlers_.end()) {
        // The handler is copied and run without the lock, so it may call reply() or requests()
        // without deadlock, and a slow one does not block other connections.
        Handler handler = h->second;
        lk.unlock();
        return handler(req);
    }
    auto it = script_.find({req.method, req.path});
    if (it == script_.end() || it->second.empty())
        return FakeReply::json(404, R"({"ok":false,"message":"no script"})");
    std::size_t& i = used_[{req.method, req.path}];
    // The last reply repeats once the script runs out: with two replies, three requests get
    // indexes 0, 1 and 1.
    const FakeReply& r = it->second[std::min(i, it->second.size() - 1)];
    ++i;
    return r;
}

// True when the whole time passed, false when the fake began stopping, which cuts the wait short.
bool FakeCloud::sleep_unless_stopped(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lk(mu_);
    return !cv_.wait_for(lk, d, [&] { return stopping_; });
}

void FakeCloud::serve(int fd) {
    // Lives across requests, so bytes read beyond one request are kept for the next.
    std::string buf;
    while (true) {
        FakeRequest req;
        if (!read_request(fd, buf, req)) break;
        FakeReply r = next_reply(req);
        if (r.drop) break;
        if (r.delay.count() > 0 && !sleep_unless_stopped(r.delay)) break;
        bool close_after = false;
        if (auto c = req.header("Connection"); c && iequal(*c, "close")) close_after = true;

        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
        for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
        auto send_chunk = [&](const std::string& chunk) {
            // An empty chunk would be written with size 0, which marks the end of a chunked body.
            if (chunk.empty()) return true;
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
            return send_all(fd, size + chunk + "\r\n");
        };
        if (r.feed) {
            // A stream that stays open: each piece the feed gives is one chunk; an empty one
            // only lets the loop see the fake stopping or the client gone.
            head += "Transfer-Encoding: chunked\r\n\r\n";
            bool ok = send_all(fd, head);
            while (ok) {
                {
                    std::lock_guard<std::mutex> lk(mu_);
                    if (stopping_) break;
                }
                // Called without the lock, so a feed may block or use the fake's other methods;
                // stopping is noticed only between pieces.
                std::optional<std::string> piece = r.feed();
                if (!piece) break;
                ok = send_chunk(*piece);
            }
            // A feed always ends the connection, and no closing zero chunk is sent.
            break;
        } else if (!r.repeat.empty()) {
            head += "Transfer-Encoding: chunked\r\n\r\n";
            bool ok = send_all(fd, head) && send_chunk(r.repeat_prefix);
            // A repeat_count of 0 means no limit: the loop then runs until the fake stops or a
            // send fails.
            for (std::uint64_t i = 0; ok && (r.repeat_count == 0 || i < r.repeat_count); ++i) {
                {
                    std::lock_guard<std::mutex> lk(mu_);
                    if (stopping_) ok = false;
                }
                ok = ok && send_chunk(r.repeat);
            }
            if (!ok || !send_chunk(r.repeat_suffix) || !send_all(fd, "0\r\n\r\n")) break;
        } else if (r.chunks.empty()) {
            head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
            if (close_after) head += "Connection: close\r\n";
            if (!send_all(fd, head + "\r\n" + r.body)) break;
        } else {
            head += "Transfer-Encoding: chunked\r\n";
            if (close_after) head += "Connection: close\r\n";
            if (!send_all(fd, head + "\r\n")) break;
            bool ok = true;
            for (const auto& chunk : r.chunks) {
                // The delay comes before every chunk, the first included, so the client has the
                // head before any of the body.
                if (r.chunk_delay.count() > 0 && !sleep_unless_stopped(r.chunk_delay)) {
                    ok = false;
                    break;
                }
                if (!send_chunk(chunk)) {
                    ok = false;
                    break;
                }
            }
            if (!ok || !send_all(fd, "0\r\n\r\n")) break;
        }
        if (close_after) break;
    }
}

}  // namespace korvel::testsupport
