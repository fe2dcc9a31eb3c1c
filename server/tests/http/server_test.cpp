// The server itself: streamed answers, deferred work, timers, binding and stopping.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include "client.hpp"
#include "test_server.hpp"

namespace korvel::http::testing {
namespace {

using namespace std::chrono_literals;

// A stream producer the test drives: push() hands the next event to the waiting sink.
struct Feed {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::optional<std::string>> queued;
    ChunkSink waiting;
    std::atomic<int> alive_producers{0};

    void push(std::optional<std::string> event) {
        ChunkSink sink;
        {
            std::lock_guard lk(m);
            if (!waiting) {
                queued.push_back(std::move(event));
                return;
            }
            sink = std::move(waiting);
            waiting = nullptr;
        }
        sink(std::move(event));
    }

    StreamNext producer() {
        struct Token {
            Feed* f;
            explicit Token(Feed* feed) : f(feed) { ++f->alive_producers; }
            ~Token() { --f->alive_producers; }
        };
        auto token = std::make_shared<Token>(this);
        return [this, token](ChunkSink sink) {
            std::unique_lock lk(m);
            if (!queued.empty()) {
                auto e = std::move(queued.front());
                queued.erase(queued.begin());
                lk.unlock();
                sink(std::move(e));
                return;
            }
            waiting = std::move(sink);
        };
    }
};

Response event_stream(Feed& feed) {
    Response r;
    r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    r.stream = feed.producer();
    return r;
}

TEST(Streaming, EventsArriveOneByOneThroughGzipAndOutliveTheTimers) {
    Feed feed;
    TestServer srv({route("GET", "/events", [&](Request&) { return event_stream(feed); })},
                   [](ServerOptions& o) { o.head_timeout = 200ms; });
    Client c(srv.port);
    c.send("GET /events HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n");
    Reply head = c.read_head();
    ASSERT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Encoding").value_or(""), "gzip");
    EXPECT_EQ(head.header("Vary").value_or(""), "accept-encoding");
    EXPECT_EQ(head.header("Transfer-Encoding").value_or(""), "chunked");
    StreamDecoder inflater("gzip");
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(300ms);  // longer than the head timeout
        std::string event = "data: order_updated " + std::to_string(i) + "\n\n";
        feed.push(event);
        std::string got;
        while (got.size() < event.size()) {
            auto chunk = c.read_chunk(2000);
            ASSERT_TRUE(chunk) << "event " << i << " did not arrive";
            got += inflater.feed(*chunk);
        }
        EXPECT_EQ(got, event);
    }
    feed.push(std::nullopt);
    std::string rest;
    while (auto chunk = c.read_chunk(2000)) rest += inflater.feed(*chunk);
    EXPECT_EQ(rest, "");
    EXPECT_TRUE(c.closed_within(2000));
}

TEST(Streaming, ClientLeavingReleasesTheProducer) {
    Feed feed;
    TestServer srv({route("GET", "/events", [&](Request&) { return event_stream(feed); })});
    {
        Client c(srv.port);
        c.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(c.read_head().status, 200);
        feed.push("data: a\n\n");
        EXPECT_EQ(c.read_chunk().value_or(""), "data: a\n\n");
        EXPECT_EQ(feed.alive_producers.load(), 1);
    }
    for (int i = 0; i < 100 && feed.alive_producers.load() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(feed.alive_producers.load(), 0);
    feed.push("data: late\n\n");  // a sink kept by the producer is now harmless
}

TEST(Deferred, BlockingWorkDoesNotHoldTheWorker) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TestServer srv(
        {route("GET", "/slow",
               [released](Request&) {
                   return Response::later([released] {
                       released.wait();
                       return Response::text(200, "slow done");
                   });
               }),
         route("GET", "/fast", [](Request&) { return Response::text(200, "fast"); })},
        [](ServerOptions& o) {
            o.workers = 1;  // both connections share the only worker
            o.head_timeout = 200ms;
        });
    Client slow(srv.port);
    slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(srv.port, "GET", "/fast").body, "fast");
    std::this_thread::sleep_for(300ms);  // the deferred job outlives the head timeout
    release.set_value();
    Reply r = slow.read_reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "slow done");
}

// Work handed to a runner of its own instead of the blocking pool is answered the same way and
// may hand on to the pool; a server going away waits for the runner's jobs still under way,
// since they answer on its workers.
TEST(Deferred, RunnerJobsAreAnsweredAndAwaitedAtStop) {
    std::mutex m;
    std::vector<std::thread> threads;
    JobRunner runner = [&](std::function<void()> job) {
        std::lock_guard lk(m);
        threads.emplace_back(std::move(job));
    };
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> late_ran{false};
    auto srv = std::make_unique<TestServer>(std::vector<Route>{
        route("GET", "/lane",
              [&](Request&) {
                  return Response::later_on(runner, [] {
                      return Response::later([] { return Response::text(200, "lane, then pool"); });
                  });
              }),
        route("GET", "/late", [&](Request&) {
            return Response::later_on(runner, [&, released] {
                released.wait();
                late_ran = true;
                return Response::text(200, "late");
            });
        })});
    EXPECT_EQ(fetch(srv->port, "GET", "/lane").body, "lane, then pool");

    Client late(srv->port);
    late.send("GET /late HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(100ms);
    auto gone = std::async(std::launch::async, [&] { srv.reset(); });
    EXPECT_EQ(gone.wait_for(300ms), std::future_status::timeout);
    release.set_value();
    gone.get();
    EXPECT_TRUE(late_ran);
    for (auto& t : threads) t.join();
}

TEST(Timers, IdleKeepAliveConnectionIsClosed) {
    TestServer srv({route("GET", "/", [](Request&) { return Response::text(200, "x"); })},
                   [](ServerOptions& o) { o.head_timeout = 200ms; });
    Client c(srv.port);
    EXPECT_EQ(c.request("GET", "/").status, 200);
    EXPECT_TRUE(c.closed_within(2000));
}

TEST(Binding, FailuresAreReportedWithTheirText) {
    TestServer srv({});
    struct Case {
        std::string listen;
        std::string what;
        std::string kind;
    };
    const Case cases[] = {
        {"127.0.0.1:" + std::to_string(srv.port), "Address already in use", "AddrInUse"},
        {"not an address", "invalid socket address", ""},
        {"127.0.0.1:99999", "invalid socket address", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.listen);
        ServerOptions o;
        o.listen = k.listen;
        Server s(std::move(o));
        try {
            s.start();
            ADD_FAILURE() << "bound";
        } catch (const ServerError& e) {
            EXPECT_EQ(std::string(e.what()), k.what);
            EXPECT_EQ(e.kind, k.kind);
            if (!k.kind.empty()) {
                EXPECT_EQ(e.description(),
                          "Os { code: 98, kind: AddrInUse, message: \"Address already in use\" }");
            }
        }
    }
}

TEST(Binding, BracketedIpv6AndStopAtOnce) {
    ServerOptions o;
    o.listen = "[::1]:0";
    o.routes = {route("GET", "/", [](Request&) { return Response::text(200, "x"); })};
    Server s(std::move(o));
    std::vector<std::uint16_t> ports;
    try {
        ports = s.start();
    } catch (const ServerError& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_NE(ports[0], 0);
    std::thread runner([&] { s.run(); });
    auto t0 = std::chrono::steady_clock::now();
    s.stop();
    runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(Stopping, OpenConnectionsAreClosedWithoutWaiting) {
    Feed feed;
    auto srv = std::make_unique<TestServer>(
        std::vector<Route>{route("GET", "/events", [&](Request&) { return event_stream(feed); })});
    Client c(srv->port);
    c.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.read_head().status, 200);
    auto t0 = std::chrono::steady_clock::now();
    srv.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // the stream itself never ends
    EXPECT_TRUE(c.closed_within(5000));
    EXPECT_EQ(feed.alive_producers.load(), 0);
}

}  // namespace
}  // namespace korvel::http::testing

namespace korvel::http::testing {
namespace {

TEST(Limits, FullWorkersLeaveNewConnectionsWaiting) {
    TestServer srv({route("GET", "/", [](Request&) { return Response::text(200, "x"); })},
                   [](ServerOptions& o) {
                       o.workers = 1;
                       o.max_connections_per_worker = 1;
                   });
    auto first = std::make_unique<Client>(srv.port);
    EXPECT_EQ(first->request("GET", "/").status, 200);
    Client second(srv.port);  // sits in the backlog while the worker is full
    second.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_FALSE(second.closed_within(300));  // no answer, no close
    first.reset();
    EXPECT_EQ(second.read_reply(2000).status, 200);
}

TEST(KeepAlive, PipelinedRequestsAreAnsweredInOrder) {
    Handler param = [](Request& r) { return Response::text(200, std::string(r.param("n"))); };
    Handler echo = [](Request& r) { return Response::text(200, r.body); };
    TestServer srv({route("GET", "/{n}", param), route("POST", "/{n}", echo, BodyKind::raw)});
    Client c(srv.port);
    c.send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n"
           "POST /2 HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody"
           "GET /3 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.read_reply().body, "1");
    EXPECT_EQ(c.read_reply().body, "body");
    EXPECT_EQ(c.read_reply().body, "3");
}

// Heads whose body framing or Host is doubtful get 400 and a closed connection: what follows
// the head (here a second request a proxy in front would have taken for body) never runs.
TEST(Framing, DoubtfulEncodingsAndHostsAreRefusedAndClosed) {
    std::atomic<int> smuggled{0};
    Handler echo = [](Request& r) { return Response::text(200, r.body); };
    TestServer srv({route("POST", "/order", echo, BodyKind::raw),
                    route("GET", "/admin", [&](Request&) {
                        ++smuggled;
                        return Response::text(200, "admin");
                    })});
    const std::string hidden = "GET /admin HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string body = "5\r\nhello\r\n0\r\n\r\n";
    struct Case {
        const char* head;  // without the blank line
        int status;
    };
    const std::vector<Case> cases = {
        {"POST /order HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip", 400},
        {"POST /order HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ", 400},
        {"POST /order HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip", 400},
        {"POST /order HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked", 400},
        {"POST /order HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked", 400},
        {"POST /order HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked", 400},
        {"POST /order HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked", 400},
        {"POST /order HTTP/1.1\r\nTransfer-Encoding: chunked", 400},
        {"POST /order HTTP/1.1\r\nHost: x\r\nHost: y\r\nTransfer-Encoding: chunked", 400},
        {"GET /admin HTTP/1.1\r\nUser-Agent: t", 400},
        {"GET /admin HTTP/1.1\r\nHost: x\r\nUser-Agent: t\r\nhost: x", 400},
        // What stays allowed: a final chunked in any letter case, a request of HTTP/1.0 without
        // a Host.
        {"POST /order HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked", 200},
        {"GET /admin HTTP/1.0", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        smuggled = 0;
        const bool is_post = std::string_view(c.head).starts_with("POST");
        Client client(srv.port);
        client.send(std::string(c.head) + "\r\n\r\n" + (is_post ? body : "") + hidden);
        Reply r = client.read_reply();
        EXPECT_EQ(r.status, c.status);
        if (c.status == 400) {
            EXPECT_TRUE(client.closed_within(3000));
            EXPECT_EQ(smuggled.load(), 0);
        } else if (is_post) {
            EXPECT_EQ(r.body, "hello");
        }
    }
}

TEST(Stopping, InterruptSignalStopsTheServer) {
    ServerOptions o;
    o.listen = "127.0.0.1:0";
    o.stop_on_signals = true;
    Server s(std::move(o));
    s.start();
    std::thread runner([&] { s.run(); });
    std::this_thread::sleep_for(50ms);
    auto t0 = std::chrono::steady_clock::now();
    std::raise(SIGINT);
    runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

}  // namespace
}  // namespace korvel::http::testing

namespace korvel::http::testing {
namespace {

using namespace std::chrono_literals;

// A body must keep arriving: one that stalls, or trickles past its allowance, is answered 408
// and closed without the handler ever running; a large form sent at a normal pace is read
// whole. The idle limit is shortened from 10 s for the test.
TEST(Timers, StalledOrTricklingBodiesAreRefusedWhileANormalUploadIsRead) {
    std::atomic<int> handled{0};
    TestServer srv(
        {route("POST", "/picture",
               [&](Request& r) {
                   ++handled;
                   return Response::text(200, std::to_string(r.body.size()));
               },
               BodyKind::picture_form)},
        [](ServerOptions& o) { o.body_timeout = 300ms; });
    const std::string head =
        "POST /picture HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: ";

    // Stalled: 5 of 1000 bytes, then nothing (several at once, each on its own timer).
    std::vector<std::unique_ptr<Client>> stalled;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(std::make_unique<Client>(srv.port));
        stalled.back()->send(head + "1000\r\n\r\na=123");
    }
    for (auto& c : stalled) {
        Reply r = c->read_reply(10000);
        EXPECT_EQ(r.status, 408);
        EXPECT_TRUE(c->closed_within(5000));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);  // a hang guard: alone 0.3 s

    // Trickling: a byte every 100 ms keeps the idle limit at bay, but not the whole-read one
    // (300 ms plus 1 s per 64 KiB declared). It would trickle on for 20 s: the bound below
    // tells the allowance from the idle limit with room for a busy machine.
    Client trickle(srv.port);
    trickle.send(head + "1000\r\n\r\n");
    const auto t1 = std::chrono::steady_clock::now();
    std::atomic<bool> answered{false};
    std::thread dripping([&] {
        for (int i = 0; i < 200 && !answered; ++i) {
            std::this_thread::sleep_for(100ms);
            trickle.send("a");
        }
    });
    Reply late = trickle.read_reply(30000);
    const auto took = std::chrono::steady_clock::now() - t1;
    answered = true;
    dripping.join();
    EXPECT_EQ(late.status, 408);
    EXPECT_GT(took, 250ms);
    EXPECT_LT(took, 8000ms);
    EXPECT_EQ(handled.load(), 0);

    // A 3 MiB picture form in 64 KiB pieces with short pauses, as a LAN upload arrives; it
    // takes longer than the idle limit as a whole.
    const std::string body = "image=" + std::string(3 * 1024 * 1024 - 6, 'A');
    Client upload(srv.port);
    upload.send(head + std::to_string(body.size()) + "\r\n\r\n");
    for (std::size_t at = 0; at < body.size(); at += 65536) {
        upload.send(std::string_view(body).substr(at, 65536));
        std::this_thread::sleep_for(10ms);
    }
    Reply ok = upload.read_reply(5000);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, std::to_string(body.size()));
    EXPECT_EQ(handled.load(), 1);
}

// Jobs still queued on a runner when the server stops have nobody to answer: the stop waits
// only for the one under way, and the queued ones never do their work.
TEST(Deferred, RunnerJobsQueuedAtStopAreDropped) {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool closing = false;
    std::thread lane([&] {  // one job at a time, like the password lane
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lk(m);
                cv.wait(lk, [&] { return closing || !queue.empty(); });
                if (queue.empty()) return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            job();
        }
    });
    JobRunner runner = [&](std::function<void()> job) {
        {
            std::lock_guard lk(m);
            queue.push_back(std::move(job));
        }
        cv.notify_one();
    };
    std::atomic<int> worked{0};
    auto srv = std::make_unique<TestServer>(std::vector<Route>{route("GET", "/slow", [&](Request&) {
        return Response::later_on(runner, [&] {
            ++worked;
            std::this_thread::sleep_for(200ms);
            return Response::text(200, "checked");
        });
    })});
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(std::make_unique<Client>(srv->port));
        waiting.back()->send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    for (int i = 0; i < 200 && worked == 0; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);  // the others reach the queue meanwhile
    const auto t0 = std::chrono::steady_clock::now();
    srv.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // a hang guard; `worked` tells the rest
    EXPECT_EQ(worked.load(), 1);
    {
        std::lock_guard lk(m);
        closing = true;
    }
    cv.notify_one();
    lane.join();
    EXPECT_EQ(worked.load(), 1);
}

}  // namespace
}  // namespace korvel::http::testing
