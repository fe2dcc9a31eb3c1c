// Fan-out of the event stream: many open /api/events streams on loopback, one message sent on
// the bus at a time, and the time until each stream has it.
//
// usage: bench_sse_fanout [streams = 1000] [rounds = 20] [server workers = 4] [gzip = 0]
// Prints p50, p99 and max delivery latency over all rounds (target: p99 under 50 ms).

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "app/events.hpp"
#include "app/state.hpp"
#include "app/static_assets.hpp"
#include "http/server.hpp"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// One open stream: reads the head, then the body, and notes when each round's message arrived.
struct Stream : std::enable_shared_from_this<Stream> {
    tcp::socket sock;
    bool gzip;
    std::string request;
    std::string raw;      // bytes after the head, still chunked
    std::string decoded;  // event text
    bool head_done = false;
    // The braces zero the struct, so zalloc, zfree and opaque are null when inflateInit2 runs,
    // which makes zlib use its default allocator.
    z_stream z{};
    std::array<char, 8192> buf{};
    // Points at this stream's own list in main, sized before the stream exists. A slot still
    // holding the default time point means that round never arrived.
    std::vector<Clock::time_point>* arrivals;  // by round
    // Counts the events seen and is the next slot to fill. The client thread writes it and main
    // polls it, hence the atomic.
    std::atomic<int> next_round{0};
    std::atomic<int>* heads;
    std::atomic<int>* failed;

    Stream(asio::io_context& io, bool gz, std::vector<Clock::time_point>* arr, std::atomic<int>* h,
           std::atomic<int>* f)
        : sock(io), gzip(gz), arrivals(arr), heads(h), failed(f) {
        request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (gzip) request += "Accept-Encoding: gzip\r\n";
        request += "\r\n";
        // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of the
        // zlib format.
        if (gzip) inflateInit2(&z, 16 + MAX_WBITS);
    }
    ~Stream() {
        if (gzip) inflateEnd(&z);
    }

    void start(const tcp::endpoint& ep) {
        // Each pending handler holds this shared pointer, so the stream outlives the operation
        // that will call back into it.
        auto self = shared_from_this();
        sock.async_connect(ep, [self](boost::system::error_code ec) {
            if (ec) return self->fail();
            self->sock.set_option(tcp::no_delay(true));
            // The buffer refers to the member string, which must stay unchanged until the write
            // completes.
            asio::async_write(self->sock, asio::buffer(self->request),
                              [self](boost::system::error_code ec, std::size_t) {
                                  if (ec) return self->fail();
                                  self->read();
                              });
        });
    }
    void fail() { ++*failed; }

    void read() {
        auto self = shared_from_this();
        sock.async_read_some(asio::buffer(buf), [self](boost::system::error_code ec, std::size_t n) {
            // The chain of reads ends here without counting as a failure. Rounds not yet received
            // keep their default time and are reported as missing.
            if (ec) return;  // closed at the end of the run
            self->on_bytes(std::string_view(self->buf.data(), n));
            self->read();
        });
    }

    void on_bytes(std::string_view data) {
        // Taken before inflating and parsing, so that work stays out of the latency. Events that
        // complete in the same read share this time.
        auto now = Clock::now();
        // A read can end in the middle of the head, a chunk or an event, so bytes collect here
        // until a whole piece is present.
        raw.append(data);
        if (!head_done) {
            auto end = raw.find("\r\n\r\n");
            if (end == std::string::npos) return;
            raw.erase(0, end + 4);
            head_done = true;
            ++*heads;
        }
        // De-chunk whatever is complete.
        for (;;) {
            auto eol = raw.find("\r\n");
            if (eol == std::string::npos) break;
            // The size is hexadecimal and parsing stops at the line end. For "b\r\n" followed by
            // "data: r12\n\n" and "\r\n", eol is 1 and size 11, so 1 + 2 + 11 + 2 = 16 bytes must
            // be there before the chunk is taken.
            std::size_t size = std::strtoul(raw.c_str(), nullptr, 16);
            if (raw.size() < eol + 2 + size + 2) break;
            // A view into raw, so the chunk must be decoded before the erase below moves the
            // bytes.
            std::string_view chunk(raw.data() + eol + 2, size);
            if (gzip) {
                z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
                z.avail_in = static_cast<uInt>(chunk.size());
                char out[8192];
                // A full output buffer may mean more is waiting, so inflate runs again until it
                // leaves room. The state in z carries over between chunks because they form one
                // gzip stream.
                do {
                    z.next_out = reinterpret_cast<Bytef*>(out);
                    z.avail_out = sizeof out;
                    inflate(&z, Z_SYNC_FLUSH);
                    decoded.append(out, sizeof out - z.avail_out);
                } while (z.avail_out == 0);
            } else {
                decoded.append(chunk);
            }
            raw.erase(0, eol + 2 + size + 2);
        }
        // Each event is "data: r<round>\n\n".
        for (;;) {
            auto end = decoded.find("\n\n");
            if (end == std::string::npos) break;
            // The slot comes from the number of events so far, not from the event's text. Events
            // beyond the last round are dropped.
            int r = next_round.load();
            if (r < static_cast<int>(arrivals->size())) {
                (*arrivals)[static_cast<std::size_t>(r)] = now;
                // Stored after the arrival time is written, so once main sees next_round above r
                // it can read slot r.
                next_round.store(r + 1);
            }
            decoded.erase(0, end + 2);
        }
    }
};

// Sorts the caller's list in place, and main relies on that when it takes the maximum from the
// back.
double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest rank: for 20000 values and p = 0.99, 0.99 * 19999 + 0.5 is 19799.51,
    // so index 19799.
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const int streams = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    const unsigned workers = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 4;
    const bool gzip = argc > 4 && std::atoi(argv[4]) != 0;

    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    // Both ends of each connection live in this process, so 1000 streams need over 2000
    // descriptors. The soft limit is raised as far as the hard one allows.
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);

    using namespace korvel;
    auto bus = app::make_event_bus();
    http::ServerOptions o;
    // Port 0 lets the system pick a free port, which start() reports below.
    o.listen = "127.0.0.1:0";
    o.workers = workers;
    // Every stream comes from 127.0.0.1: the fan-out is measured, not the share of one address.
    o.max_connections_per_address = 0;
    o.max_streams_per_address = 0;
    o.routes.push_back({"GET", "/api/events", "sse_events", http::BodyKind::none, app::sse_events});
    auto data = std::make_shared<http::AppData>();
    auto state = std::make_shared<app::AppState>();
    state->events = bus;
    data->put(state);
    o.app_data = data;
    http::Server server(std::move(o));
    const auto port = server.start().at(0);
    std::thread server_thread([&] { server.run(); });

    // Clients on their own threads, apart from the server's workers.
    const int client_threads = 4;
    // One context per thread means a stream's handlers never run at the same time, so its buffers
    // and inflate state need no lock.
    std::vector<std::unique_ptr<asio::io_context>> ios;
    for (int i = 0; i < client_threads; ++i) ios.push_back(std::make_unique<asio::io_context>());
    // Neither level is resized after this, so the pointers handed to the streams stay valid.
    std::vector<std::vector<Clock::time_point>> arrivals(
        static_cast<std::size_t>(streams), std::vector<Clock::time_point>(static_cast<std::size_t>(rounds)));
    std::atomic<int> heads{0}, failed{0};
    std::vector<std::shared_ptr<Stream>> all;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    for (int i = 0; i < streams; ++i) {
        auto s = std::make_shared<Stream>(*ios[static_cast<std::size_t>(i % client_threads)], gzip,
                                          &arrivals[static_cast<std::size_t>(i)], &heads, &failed);
        all.push_back(s);
        s->start(ep);
    }
    std::vector<std::thread> threads;
    // The guards keep run() from returning while a context has nothing to do. They are released
    // before the join at the end.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    for (auto& io : ios) {
        guards.emplace_back(io->get_executor());
        threads.emplace_back([&io] { io->run(); });
    }

    auto deadline = Clock::now() + std::chrono::seconds(30);
    // A received head alone isn't enough: the bus must also count the subscribers, or the first
    // message could be sent before a stream is listening. One failure ends the wait early.
    while ((heads < streams || bus->subscriber_count() < static_cast<std::size_t>(streams)) &&
           failed == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (heads < streams || failed > 0) {
        std::fprintf(stderr, "only %d of %d streams opened (%d failed)\n", heads.load(), streams,
                     failed.load());
        return 1;
    }

    std::vector<double> lat_ms;
    std::vector<double> first_round;
    int missing = 0;
    for (int r = 0; r < rounds; ++r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Taken before the send, so the time spent inside send() counts towards the latency.
        auto t0 = Clock::now();
        bus->send("r" + std::to_string(r));
        // Wait for every stream (or give up after 5 s).
        auto until = t0 + std::chrono::seconds(5);
        for (;;) {
            // The polling step affects just how soon main moves on; the latencies come from the
            // times the streams recorded themselves.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            int got = 0;
            for (auto& s : all)
                if (s->next_round > r) ++got;
            if (got == streams || Clock::now() > until) break;
        }
        for (auto& a : arrivals) {
            auto t = a[static_cast<std::size_t>(r)];
            if (t == Clock::time_point{}) {
                ++missing;
                continue;
            }
            double ms = std::chrono::duration<double, std::milli>(t - t0).count();
            lat_ms.push_back(ms);
            if (r == 0) first_round.push_back(ms);
        }
    }

    double p50 = percentile(lat_ms, 0.50), p99 = percentile(lat_ms, 0.99);
    // The last element is the maximum because percentile() has sorted the list, so this must
    // follow the line above.
    double mx = lat_ms.empty() ? 0 : lat_ms.back();
    double p99_first = percentile(first_round, 0.99);
    std::printf("sse fan-out: %d streams, %d rounds, %u server workers, %s\n", streams, rounds,
                workers, gzip ? "gzip" : "identity");
    std::printf("delivery latency ms: p50 %.2f  p99 %.2f  max %.2f  (first round p99 %.2f)\n", p50,
                p99, mx, p99_first);
    std::printf("missing deliveries: %d\n", missing);
    std::printf("p99 target < 50 ms: %s\n", (missing == 0 && p99 < 50.0) ? "met" : "NOT met");

    for (auto& s : all) {
        // The close runs on the thread that owns the socket. It aborts the pending read, whose
        // handler then returns without starting another.
        asio::post(s->sock.get_executor(), [s] {
            boost::system::error_code e;
            s->sock.close(e);
        });
    }
    guards.clear();
    for (auto& t : threads) t.join();
    // The threads are joined, so no handler still holds a stream, and the sockets go while their
    // contexts exist.
    all.clear();
    server.stop();
    server_thread.join();
    // Exit status 0 means the target was met and 2 that it wasn't; 1 was returned above if the
    // streams didn't open.
    return (missing == 0 && p99 < 50.0) ? 0 : 2;
}
