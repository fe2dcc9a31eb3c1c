/*
 * Drives one TCP connection to the server under test and turns what comes back into Reply values.
 * fill() appends socket data to buf_, and the line, head, chunk and reply readers take bytes from
 * its front, leaving any surplus for the next answer; this is what lets several requests share a
 * connection. closed_within and drain_until_closed read the socket directly, so they belong after
 * the expected answers have been read. Bodies stay encoded in a Reply. StreamDecoder undoes the
 * coding and keeps its library state between feed() calls, so the pieces of one body must be fed
 * in order to one decoder.
 */
#include "client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "http/types.hpp"

namespace korvel::http::testing {

std::optional<std::string> Reply::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

Client::Client(std::uint16_t port) : Client(port, nullptr) {}

Client::Client(std::uint16_t port, const char* source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port in the zero-initialised address stays 0, so the system picks a free local port and
    // just the source address is fixed. Binding has to come before connect, which would otherwise
    // choose the address itself.
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

void Client::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, which would end the test process. The call may take part of the data, hence the
        // loop.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;  // the server may close early on a refusal
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Client::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

// A timeout, an orderly close and a socket error all give false, and the caller cannot tell them
// apart. The timeout applies to a single wait, so readers that call this in a loop can take longer
// in total.
bool Client::fill(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
}

// The returned line has no CRLF. An empty string means a blank line, such as the one that ends a
// head, while nullopt means no complete line came; a partial line then stays in buf_.
std::optional<std::string> Client::read_line(int timeout_ms) {
    for (;;) {
        auto pos = buf_.find("\r\n");
        if (pos != std::string::npos) {
            std::string line = buf_.substr(0, pos);
            buf_.erase(0, pos + 2);
            return line;
        }
        if (!fill(timeout_ms)) return std::nullopt;
    }
}

// Pending data counts as "not closed", and the bytes read to find that out are discarded. buf_ is
// not looked at.
bool Client::closed_within(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char tmp[4096];
    return ::recv(fd_, tmp, sizeof tmp, 0) <= 0;
}

bool Client::readable_within(int timeout_ms) {
    // Bytes already moved into buf_ are invisible to poll, so they must be checked first.
    if (!buf_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

std::optional<std::size_t> Client::drain_until_closed(int timeout_ms) {
    // The deadline is fixed once and the remaining time recomputed on each pass, so a server that
    // keeps trickling data cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Bytes received earlier but not yet consumed count towards the total.
    std::size_t total = buf_.size();
    buf_.clear();
    char tmp[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        // A reset counts as closed just like an orderly end.
        if (n <= 0) return total;
        total += static_cast<std::size_t>(n);
    }
}

Reply Client::read_head(int timeout_ms) {
    Reply r;
    auto status = read_line(timeout_ms);
    if (!status) {
        ADD_FAILURE() << "no answer";
        return r;
    }
    // In "HTTP/1.1 200 OK" the code starts at index 9 and is three characters long. A Reply whose
    // status is still 0 therefore means that no status line arrived.
    r.status = std::stoi(status->substr(9, 3));
    for (;;) {
        auto line = read_line(timeout_ms);
        // A blank line ends the head. Running out of input ends it too, and the headers read so
        // far are returned.
        if (!line || line->empty()) break;
        auto colon = line->find(':');
        std::string value = line->substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(line->substr(0, colon), value);
    }
    return r;
}

std::optional<std::string> Client::read_chunk(int timeout_ms) {
    auto size_line = read_line(timeout_ms);
    if (!size_line) return std::nullopt;
    // Parsing stops at the first character that is not a hex digit, so "4000" gives 16384 and an
    // extension after ";" is ignored.
    std::size_t size = std::stoul(*size_line, nullptr, 16);
    // The extra 2 is the CRLF after the data: a chunk of 5 needs 7 bytes in buf_, of which 5 are
    // returned and 7 removed. For the final zero chunk this removes the closing CRLF, so the next
    // answer starts at the front of buf_.
    while (buf_.size() < size + 2)
        if (!fill(timeout_ms)) return std::nullopt;
    std::string data = buf_.substr(0, size);
    buf_.erase(0, size + 2);
    if (size == 0) return std::nullopt;
    return data;
}

Reply Client::read_reply(int timeout_ms) {
    Reply r = read_head(timeout_ms);
    if (r.status == 0) return r;
    // A 100 is an interim answer with no body; the real one follows on the same connection.
    if (r.status == 100) return read_reply(timeout_ms);
    if (auto te = r.header("Transfer-Encoding"); te && iequals(*te, "chunked")) {
        while (auto c = read_chunk(timeout_ms)) r.body += *c;
    } else if (auto cl = r.header("Content-Length")) {
        // If the input ends before n bytes arrive, the loop stops and the body is whatever came,
        // so a short body shows in its size.
        std::size_t n = std::stoul(*cl);
        while (buf_.size() < n)
            if (!fill(timeout_ms)) break;
        r.body = buf_.substr(0, n);
        buf_.erase(0, std::min(n, buf_.size()));
    } else if (r.status != 204 && r.status != 304) {
        // Without a length the body runs until the server closes. A timeout ends the loop as well.
        // 204 and 304 are excluded beforehand because they never carry a body, and waiting here
        // would stall a kept-open connection.
        while (fill(timeout_ms)) {
        }
        r.body = std::move(buf_);
        buf_.clear();
    }
    return r;
}

Reply Client::request(std::string_view method, std::string_view target,
                      std::vector<std::pair<std::string, std::string>> headers,
                      std::string_view body) {
    std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    req += "Host: 127.0.0.1\r\n";
    // A length or transfer coding given by the caller suppresses the automatic one, which lets
    // tests control the framing. An empty body gets no Content-Length at all.
    bool has_length = false;
    for (const auto& [k, v] : headers) {
        if (iequals(k, "Content-Length") || iequals(k, "Transfer-Encoding")) has_length = true;
        req += k + ": " + v + "\r\n";
    }
    if (!has_length && !body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n";
    req += body;
    send(req);
    return read_reply();
}

Reply fetch(std::uint16_t port, std::string_view method, std::string_view target,
            std::vector<std::pair<std::string, std::string>> headers, std::string_view body) {
    Client c(port);
    return c.request(method, target, std::move(headers), body);
}

std::string decode(std::string_view coding, std::string_view data) {
    StreamDecoder d(coding);
    return d.feed(data);
}

StreamDecoder::StreamDecoder(std::string_view coding) : coding_(coding) {
    if (coding_ == "gzip" || coding_ == "deflate") {
        auto* z = new z_stream{};
        // 15 is the largest window size. Adding 16 tells zlib to expect a gzip wrapper; 15 alone
        // expects the zlib wrapper, which is what HTTP calls "deflate".
        inflateInit2(z, coding_ == "gzip" ? 15 + 16 : 15);
        state_ = z;
    } else if (coding_ == "br") {
        state_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    } else if (coding_ == "zstd") {
        state_ = ZSTD_createDStream();
    } else {
        // state_ stays null here; feed() then returns an empty string and the destructor has
        // nothing to release.
        ADD_FAILURE() << "unknown coding " << coding;
    }
}

StreamDecoder::~StreamDecoder() {
    if (coding_ == "gzip" || coding_ == "deflate") {
        auto* z = static_cast<z_stream*>(state_);
        // inflateEnd frees what zlib allocated behind the z_stream, so it must run before the
        // struct itself is deleted.
        inflateEnd(z);
        delete z;
    } else if (coding_ == "br") {
        BrotliDecoderDestroyInstance(static_cast<BrotliDecoderState*>(state_));
    } else if (coding_ == "zstd") {
        ZSTD_freeDStream(static_cast<ZSTD_DStream*>(state_));
    }
}

std::string StreamDecoder::feed(std::string_view data) {
    std::string out;
    char buf[16384];
    if (coding_ == "gzip" || coding_ == "deflate") {
        auto* z = static_cast<z_stream*>(state_);
        z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z->avail_in = static_cast<uInt>(data.size());
        for (;;) {
            z->next_out = reinterpret_cast<Bytef*>(buf);
            z->avail_out = sizeof buf;
            int rc = inflate(z, Z_SYNC_FLUSH);
            out.append(buf, sizeof buf - z->avail_out);
            // Z_BUF_ERROR means no progress was possible. It occurs when the previous round filled
            // buf exactly and used the last input, so it is a normal end and not a failure.
            if (rc == Z_STREAM_END || rc == Z_BUF_ERROR) break;
            EXPECT_EQ(rc, Z_OK);
            // Spare room in buf after all input is used means nothing more is pending. A full buf
            // may hide further output, so the loop goes round again.
            if (rc != Z_OK || (z->avail_in == 0 && z->avail_out != 0)) break;
        }
    } else if (coding_ == "br") {
        auto* s = static_cast<BrotliDecoderState*>(state_);
        const uint8_t* in = reinterpret_cast<const uint8_t*>(data.data());
        size_t avail_in = data.size();
        BrotliDecoderResult rc;
        do {
            uint8_t* next_out = reinterpret_cast<uint8_t*>(buf);
            size_t avail_out = sizeof buf;
            rc = BrotliDecoderDecompressStream(s, &avail_in, &in, &avail_out, &next_out, nullptr);
            out.append(buf, sizeof buf - avail_out);
        } while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // Needing more input is the usual result between pieces of a stream, so an actual error is
        // the one result that fails the test.
        EXPECT_NE(rc, BROTLI_DECODER_RESULT_ERROR);
    } else if (coding_ == "zstd") {
        auto* s = static_cast<ZSTD_DStream*>(state_);
        ZSTD_inBuffer ib{data.data(), data.size(), 0};
        for (;;) {
            ZSTD_outBuffer ob{buf, sizeof buf, 0};
            size_t rc = ZSTD_decompressStream(s, &ob, &ib);
            EXPECT_FALSE(ZSTD_isError(rc));
            out.append(buf, ob.pos);
            // As with zlib, used-up input is not enough to stop: a completely filled buf can mean
            // that decoded data is still held inside the decoder.
            if (ZSTD_isError(rc) || (ib.pos == ib.size && ob.pos < ob.size)) break;
        }
    }
    return out;
}

}  // namespace korvel::http::testing
