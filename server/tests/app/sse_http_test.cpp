// The event stream over real HTTP on loopback: the bus, the handler and the server together.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <thread>

#include "app/events.hpp"
#include "app/state.hpp"
#include "app/static_assets.hpp"
#include "http/test_server.hpp"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

// Reads one streamed answer: the head, then the de-chunked and (for gzip) inflated body as it
// arrives.
class StreamClient {
public:
    // Connects and sends the request at once, but reads nothing; the answer is collected by later
    // calls. The gzip flag decides both what is asked for and how chunks are decoded.
    StreamClient(std::uint16_t port, bool gzip) : gzip_(gzip) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        std::string req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (gzip) req += "Accept-Encoding: gzip\r\n";
        req += "\r\n";
        EXPECT_EQ(::send(fd_, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
        // Adding 16 to the window bits tells zlib to expect a gzip header and trailer instead of
        // its own wrapper.
        if (gzip) inflateInit2(&z_, 16 + MAX_WBITS);
    }
    ~StreamClient() {
        if (fd_ >= 0) ::close(fd_);
        if (gzip_) inflateEnd(&z_);
    }
    void disconnect() {
        ::close(fd_);
        // Keeps the destructor from closing the number a second time, when it might already belong
        // to another socket.
        fd_ = -1;
    }

    // The head up to the blank line, or "" on timeout.
    std::string head() {
        size_t end;
        while ((end = raw_.find("\r\n\r\n")) == std::string::npos)
            if (!fill(3000)) return "";
        // The four bytes of the blank line stay in the result, so even the last header ends in
        // "\r\n" as the tests search for it. Body bytes that came in the same read remain in raw_.
        std::string h = raw_.substr(0, end + 4);
        raw_.erase(0, end + 4);
        return h;
    }

    // Decoded body bytes until at least `n` are there (or the time runs out / the body ends).
    std::string body(size_t n, int timeout_ms = 3000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (decoded_.size() < n && !ended_) {
            // Chunks already received are used up before waiting for the socket; otherwise a
            // message that arrived together with the head could sit in raw_ until the timeout.
            if (!take_chunk()) {
                // Recomputed on each turn, so that many small reads together still keep to the one
                // time limit.
                int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   until - std::chrono::steady_clock::now())
                                   .count());
                if (left <= 0 || !fill(left)) break;
            }
        }
        // May be shorter than n after a timeout or the end of the stream; anything beyond n is
        // kept for the next call.
        std::string out = decoded_.substr(0, std::min(n, decoded_.size()));
        decoded_.erase(0, out.size());
        return out;
    }
    // True once the last chunk arrived and the server closed the connection.
    bool ended(int timeout_ms = 3000) {
        while (!ended_) {
            if (!take_chunk() && !fill(timeout_ms)) return false;
        }
        // Decoded bytes that nobody read also give false, so a test has to consume its messages
        // first.
        return !fill(timeout_ms) && decoded_.empty();
    }

private:
    // Does one wait and one read of up to 4096 bytes, so callers loop until they have enough.
    // False covers a timeout, a closed connection and an error alike.
    bool fill(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        raw_.append(buf, size_t(n));
        return true;
    }
    // Moves one whole chunk from raw_ into decoded_; false when none is complete yet.
    bool take_chunk() {
        size_t eol = raw_.find("\r\n");
        if (eol == std::string::npos) return false;
        // The size line is hexadecimal. For "data: sync_updated\n\n" sent as one plain chunk it is
        // "14", which is 20 bytes: eol is 2, and the chunk is whole at 2 + 2 + 20 + 2 = 26 bytes.
        size_t size = std::stoul(raw_.substr(0, eol), nullptr, 16);
        // Nothing is removed before the whole chunk is there, so a later call can parse it again
        // from its start.
        if (raw_.size() < eol + 2 + size + 2) return false;
        std::string data = raw_.substr(eol + 2, size);
        raw_.erase(0, eol + 2 + size + 2);
        if (size == 0) ended_ = true;
        if (!gzip_) {
            decoded_ += data;
            return true;
        }
        // The gzip stream runs across chunks, so z_ keeps its state between calls and is never
        // reset.
        z_.next_in = reinterpret_cast<Bytef*>(data.data());
        z_.avail_in = uInt(data.size());
        char out[4096];
        // A completely filled output buffer may mean that more is waiting, so inflate is called
        // again until it leaves room.
        do {
            z_.next_out = reinterpret_cast<Bytef*>(out);
            z_.avail_out = sizeof out;
            int rc = inflate(&z_, Z_SYNC_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible, as with the empty last chunk or
            // when the output ended exactly at the buffer's edge.
            EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) << rc;
            decoded_.append(out, sizeof out - z_.avail_out);
        } while (z_.avail_out == 0);
        return true;
    }

    int fd_ = -1;
    bool gzip_;
    z_stream z_{};
    std::string raw_, decoded_;
    bool ended_ = false;
};

struct EventServer {
    // Declared before srv because members are built in that order and the server's setup callback
    // reads the bus.
    app::EventSender bus = app::make_event_bus();
    http::testing::TestServer srv;
    EventServer()
        : srv({http::testing::route("GET", "/api/events", app::sse_events)},
              [this](http::ServerOptions& o) {
                  auto data = std::make_shared<http::AppData>();
                  auto state = std::make_shared<app::AppState>();
                  state->events = bus;
                  data->put(state);
                  o.app_data = data;
              }) {}

    // Streams subscribe when their handler runs; wait for that before sending.
    void wait_for_subscribers(size_t n) {
        // Polls for about 3 seconds at most (300 times 10 ms). It compares for equality, so it
        // also serves to wait until the count has dropped.
        for (int i = 0; i < 300 && bus->subscriber_count() != n; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(bus->subscriber_count(), n);
    }
};

}  // namespace

TEST(EventStreamHttp, MessagesArriveAtOnceThroughGzipAndPlain) {
    EventServer s;
    StreamClient zipped(s.srv.port, true), plain(s.srv.port, false);
    std::string zh = zipped.head(), ph = plain.head();
    EXPECT_NE(zh.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << zh;
    for (const std::string* h : {&zh, &ph}) {
        EXPECT_NE(h->find("Content-Type: text/event-stream\r\n"), std::string::npos) << *h;
        EXPECT_NE(h->find("Cache-Control: no-cache\r\n"), std::string::npos) << *h;
    }
    EXPECT_NE(zh.find("Content-Encoding: gzip\r\n"), std::string::npos) << zh;
    EXPECT_EQ(ph.find("Content-Encoding"), std::string::npos) << ph;
    s.wait_for_subscribers(2);

    for (std::string msg : {"order_updated", R"({"order_id":4,"table_id":2,"table_name":"Masa 2","type":"kitchen_ready"})"}) {
        std::string want = "data: " + msg + "\n\n";
        s.bus->send(msg);
        // Each message must come through on its own, not wait for later ones or the end.
        EXPECT_EQ(zipped.body(want.size()), want);
        EXPECT_EQ(plain.body(want.size()), want);
    }

    s.bus->close();
    EXPECT_TRUE(zipped.ended());
    EXPECT_TRUE(plain.ended());
}

TEST(EventStreamHttp, AClientThatLeavesReleasesItsSubscription) {
    EventServer s;
    StreamClient stays(s.srv.port, false), leaves(s.srv.port, true);
    stays.head();
    leaves.head();
    s.wait_for_subscribers(2);
    leaves.disconnect();
    // No message is sent before this, so the subscription has to go because of the closed
    // connection alone.
    s.wait_for_subscribers(1);
    s.bus->send("sync_updated");
    EXPECT_EQ(stays.body(20), "data: sync_updated\n\n");
}
