// Keep-alive load against GET of a small static body: korvel's HTTP server next to a bare
// Beast server that answers the same bytes, in the same run, over loopback only. Then the
// compressed round: the built-in asset js/core.js through the real asset handler, once without
// Accept-Encoding and once with "Accept-Encoding: br, gzip", on the same korvel server.
//
// usage: bench_http_frame [seconds per round = 3] [server threads = 2] [connections = 64]
// Two server threads keep the servers, not the 64 client threads, the bottleneck.
// Prints requests per second, p50 and p99 latency of each server and the ratio korvel/bare,
// and the same for the asset with and without compression and their ratio.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/static_assets.hpp"
#include "http/server.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Whole 43-byte lines are appended to the 13-byte first line until 1024 is reached, so the body
// ends at 13 + 24 * 43 = 1045 bytes. Both servers send this one string.
const std::string kBody = [] {
    std::string s = "/* korvel */\n";
    while (s.size() < 1024) s += ".table-grid .table{display:flex;gap:.5rem}\n";
    return s;
}();

// ----- the bare Beast server: the same threading (an accept loop handing connections in turn
// to N threads with an io_context each), one coroutine per connection, no application layer.

asio::awaitable<void> bare_session(tcp::socket sock) {
    beast::tcp_stream stream(std::move(sock));
    // Lives outside the loop because a read may take in bytes of the next request; they must still
    // be there for the next pass.
    beast::flat_buffer buf;
    for (;;) {
        bh::request<bh::empty_body> req;
        // as_tuple returns the error as a value, so a client closing its connection ends this
        // coroutine by co_return and not by an exception.
        auto [ec, n] = co_await bh::async_read(stream, buf, req, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        bh::response<bh::string_body> res{bh::status::ok, req.version()};
        res.set(bh::field::content_type, "text/css; charset=utf-8");
        res.set(bh::field::cache_control, "public, max-age=3600");
        res.body() = kBody;
        res.keep_alive(req.keep_alive());
        // Sets Content-Length from the body. read_reply() depends on that header to find where the
        // answer ends.
        res.prepare_payload();
        auto [wec, wn] = co_await bh::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        if (wec || !res.keep_alive()) co_return;
    }
}

// Holds both arguments by reference across suspensions, so the acceptor and the worker list must
// outlive the coroutine; main() keeps them as locals until the threads are joined.
asio::awaitable<void> bare_accept(tcp::acceptor& acc,
                                  std::vector<std::unique_ptr<asio::io_context>>& workers) {
    for (std::size_t next = 0;; next = (next + 1) % workers.size()) {
        // The new socket is bound to the chosen worker's io_context, not to the acceptor's, so all
        // later I/O of the session runs on that worker's thread. With two workers the connections
        // go 0, 1, 0, 1.
        auto [ec, s] = co_await acc.async_accept(*workers[next],
                                                 asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        s.set_option(tcp::no_delay(true));
        asio::co_spawn(*workers[next], bare_session(std::move(s)), asio::detached);
    }
}

// ----- the load: one blocking client thread per keep-alive connection.

struct Round {
    double rps = 0;
    double p50_us = 0;
    double p99_us = 0;
    long errors = 0;
};

// Takes one whole answer off the front of buf, receiving more until header and body are complete.
// Bytes after it stay in buf for the next call, so a connection must pass the same buffer each
// time. False means a status other than 200, a closed connection or a receive error.
bool read_reply(int fd, std::string& buf) {
    for (;;) {
        auto end = buf.find("\r\n\r\n");
        if (end != std::string::npos) {
            auto cl = buf.find("Content-Length: ");
            // A match beyond the header's end lies in the body and doesn't count; then the
            // lower-case spelling is tried. Both spellings are 16 characters long with colon and
            // space, which is the offset added below.
            if (cl == std::string::npos || cl > end) cl = buf.find("content-length: ");
            std::size_t len = cl == std::string::npos ? 0 : std::strtoul(buf.c_str() + cl + 16, nullptr, 10);
            // The 4 is the blank-line marker itself: with the marker at 120 and a length of 1045,
            // the answer takes 1169 bytes.
            std::size_t total = end + 4 + len;
            if (buf.size() >= total) {
                bool ok = buf.compare(0, 12, "HTTP/1.1 200") == 0;
                buf.erase(0, total);
                return ok;
            }
        }
        char tmp[16384];
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
    }
}

const std::string kSmallRequest =
    "GET /static/css/app.css HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";

// Runs one round and blocks until its clients are joined. A client sends its next request only
// after the previous answer, so at most `connections` requests are in flight and a slower server
// is also asked less often.
Round load(std::uint16_t port, int connections, std::chrono::milliseconds warmup,
           std::chrono::milliseconds measure, const std::string& request = kSmallRequest) {
    std::atomic<bool> measuring{false}, done{false};
    std::atomic<long> errors{0};
    // One list per thread, so samples need no lock. The outer vector is never resized while
    // threads run, and it is read only after the joins.
    std::vector<std::vector<std::uint32_t>> latencies(static_cast<std::size_t>(connections));
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&, i] {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                // A client that can't connect counts as one error and drops out; the others carry
                // on with fewer connections.
                ++errors;
                ::close(fd);
                return;
            }
            auto& mine = latencies[static_cast<std::size_t>(i)];
            // Room for 262,144 samples (1 MiB), so that growing the list doesn't disturb the
            // timing until a client exceeds that.
            mine.reserve(1 << 18);
            std::string buf;
            while (!done.load(std::memory_order_relaxed)) {
                auto t0 = Clock::now();
                // A short send counts as a failure too. MSG_NOSIGNAL turns a connection closed by
                // the server into an error return; otherwise SIGPIPE would end the whole
                // benchmark.
                if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(request.size()) ||
                    !read_reply(fd, buf)) {
                    ++errors;
                    break;
                }
                // Decided when the answer is complete: a request begun in the warm-up but answered
                // inside the window counts with its full latency, one answered after the window
                // doesn't.
                if (measuring.load(std::memory_order_relaxed))
                    mine.push_back(static_cast<std::uint32_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0)
                            .count()));
            }
            ::close(fd);
        });
    }
    std::this_thread::sleep_for(warmup);
    measuring = true;
    auto t0 = Clock::now();
    std::this_thread::sleep_for(measure);
    measuring = false;
    // Divides by the time really elapsed, since sleep_for may sleep longer than asked.
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    done = true;
    for (auto& t : threads) t.join();
    std::vector<std::uint32_t> all;
    for (auto& v : latencies) all.insert(all.end(), v.begin(), v.end());
    Round r;
    r.errors = errors.load();
    // Without samples the rates stay 0 and only the errors are reported; the indexing below needs
    // at least one element.
    if (all.empty()) return r;
    std::sort(all.begin(), all.end());
    r.rps = static_cast<double>(all.size()) / secs;
    // Percentiles are read by index from the sorted list: of 1000 samples, p50 is element 500 and
    // p99 element 990.
    r.p50_us = all[all.size() / 2];
    r.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return r;
}

void print(const char* name, const Round& r) {
    std::printf("%-8s %10.0f req/s   p50 %7.0f us   p99 %7.0f us   errors %ld\n", name, r.rps,
                r.p50_us, r.p99_us, r.errors);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 2;
    int connections = argc > 3 ? std::atoi(argv[3]) : 64;
    auto measure = std::chrono::milliseconds(seconds * 1000);
    // Each of the eight load() calls below takes this plus the measured time, so the defaults need
    // about 28 seconds.
    auto warmup = std::chrono::milliseconds(500);

    // korvel's server with one static route, as the asset route answers.
    korvel::http::ServerOptions o;
    // Port 0 lets the system pick a free port; the real one comes from start() below.
    o.listen = "127.0.0.1:0";
    o.workers = threads;
    // Every client comes from 127.0.0.1, and more of them than one address may hold.
    o.max_connections_per_address = 0;
    o.routes.push_back({"GET", "/static/{tail:.*}", "serve_static_ram", korvel::http::BodyKind::none,
                        [](korvel::http::Request&) {
                            korvel::http::Response r;
                            r.headers = {{"Content-Type", "text/css; charset=utf-8"},
                                         {"Cache-Control", "public, max-age=3600"}};
                            r.body = kBody;
                            return r;
                        }});
    // The built-in assets through the real handler, under a path of their own.
    auto statics = korvel::app::load_static_ram_cache();
    auto data = std::make_shared<korvel::http::AppData>();
    data->put(statics);
    o.app_data = data;
    o.routes.push_back({"GET", "/builtin/{tail:.*}", "serve_static_ram_bench",
                        korvel::http::BodyKind::none, korvel::app::serve_static_ram});
    korvel::http::Server korvel_server(std::move(o));
    std::uint16_t korvel_port = korvel_server.start().at(0);

    asio::io_context bare_ioc;
    tcp::acceptor acc(bare_ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // A long backlog, as all clients of a round connect at almost the same moment.
    acc.listen(1024);
    std::uint16_t bare_port = acc.local_endpoint().port();
    std::vector<std::unique_ptr<asio::io_context>> bare_workers;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    for (unsigned i = 0; i < threads; ++i) {
        bare_workers.push_back(std::make_unique<asio::io_context>(1));
        // Until a connection is handed over a worker has nothing to do, and without the guard its
        // run() would return at once.
        guards.push_back(asio::make_work_guard(*bare_workers.back()));
    }
    asio::co_spawn(bare_ioc, bare_accept(acc, bare_workers), asio::detached);
    std::vector<std::thread> bare_threads;
    // The accept loop has a thread of its own, in addition to the worker threads.
    bare_threads.emplace_back([&] { bare_ioc.run(); });
    for (auto& w : bare_workers) bare_threads.emplace_back([&w] { w->run(); });

    std::printf("keep-alive GET of a %zu-byte static body, %d connections, %u server threads, "
                "%d s per round\n", kBody.size(), connections, threads, seconds);
    // Two alternating rounds each, so drift on a shared machine hits both alike.
    Round bare[2], ours[2];
    for (int i = 0; i < 2; ++i) {
        bare[i] = load(bare_port, connections, warmup, measure);
        ours[i] = load(korvel_port, connections, warmup, measure);
    }
    // Averages the two rounds' figures, percentiles included, without pooling their samples.
    // Errors are summed, so that a single one still shows in the exit code.
    auto mean = [](const Round (&r)[2]) {
        Round m;
        m.rps = (r[0].rps + r[1].rps) / 2;
        m.p50_us = (r[0].p50_us + r[1].p50_us) / 2;
        m.p99_us = (r[0].p99_us + r[1].p99_us) / 2;
        m.errors = r[0].errors + r[1].errors;
        return m;
    };
    Round b = mean(bare), k = mean(ours);
    print("bare", b);
    print("korvel", k);
    double ratio = b.rps > 0 ? k.rps / b.rps : 0;
    std::printf("ratio korvel/bare: %.2f (target >= 0.75)\n", ratio);

    const std::string plain_req =
        "GET /builtin/js/core.js HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";
    // Differs from the plain request only in Accept-Encoding. The client drops the body without
    // decoding it, so decompression isn't part of the measured time.
    const std::string packed_req =
        "GET /builtin/js/core.js HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n"
        "Accept-Encoding: br, gzip\r\n\r\n";
    // Null when the asset isn't found; the sizes are then printed as 0.
    const korvel::app::StaticAsset* core = statics->find("js/core.js");
    std::printf("\ncompressed round: GET js/core.js (%zu bytes; br %zu bytes) through the asset "
                "handler\n", core ? core->bytes.size() : 0,
                core ? core->encoded_as(korvel::http::Coding::br).size() : 0);
    Round plain[2], packed[2];
    for (int i = 0; i < 2; ++i) {
        plain[i] = load(korvel_port, connections, warmup, measure, plain_req);
        packed[i] = load(korvel_port, connections, warmup, measure, packed_req);
    }
    Round p = mean(plain), z = mean(packed);
    print("plain", p);
    print("br", z);
    const double zratio = p.rps > 0 ? z.rps / p.rps : 0;
    std::printf("ratio br/plain: %.2f (target >= 0.80: %s)\n", zratio,
                zratio >= 0.8 ? "met" : "NOT met");

    korvel_server.stop();
    korvel_server.run();
    // stop() makes run() return even though the work guards are still held; without it the joins
    // below would wait forever.
    bare_ioc.stop();
    for (auto& w : bare_workers) w->stop();
    for (auto& t : bare_threads) t.join();
    // Only failed requests decide the exit code; a missed target is just printed.
    return (b.errors + k.errors + p.errors + z.errors) == 0 ? 0 : 1;
}
