// What one device may hold of the server: connections and event streams per client address,
// answers it never reads, request bodies in memory per address and overall, and the headers
// every answer carries. The devices are loopback addresses of their own (127.0.0.x).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "client.hpp"
#include "http/body.hpp"
#include "util/log.hpp"
#include "test_server.hpp"

namespace korvel::http::testing {
namespace {

using namespace std::chrono_literals;

// A stream that never sends anything: the producer keeps its sink, as the event stream does
// while nothing happens. `alive` counts the producers still held by the server.
struct Silent {
    std::shared_ptr<std::atomic<int>> alive = std::make_shared<std::atomic<int>>(0);
    Handler handler() {
        auto counter = alive;
        return [counter](Request&) {
            struct Token {
                std::shared_ptr<std::atomic<int>> c;
                explicit Token(std::shared_ptr<std::atomic<int>> n) : c(std::move(n)) { ++*c; }
                ~Token() { --*c; }
            };
            auto token = std::make_shared<Token>(counter);
            auto kept = std::make_shared<ChunkSink>();
            Response r;
            r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
            r.stream = [token, kept](ChunkSink sink) { *kept = std::move(sink); };
            return r;
        };
    }
};

Route ok_route() {
    return route("GET", "/", [](Request&) { return Response::text(200, "ok"); });
}

const std::string kStreamRequest = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(Shares, ConnectionsAndStreamsAreCountedPerAddress) {
    Silent silent;
    TestServer srv({ok_route(), route("GET", "/events", silent.handler())}, [](ServerOptions& o) {
        o.max_connections_per_address = 4;
        o.max_streams_per_address = 2;
    });
    std::vector<std::unique_ptr<Client>> device;
    for (int i = 0; i < 2; ++i) {
        device.push_back(std::make_unique<Client>(srv.port, "127.0.0.2"));
        device.back()->send(kStreamRequest);
        EXPECT_EQ(device.back()->read_head().status, 200);
    }
    {
        Client third(srv.port, "127.0.0.2");
        third.send(kStreamRequest);
        Reply r = third.read_reply();
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.header("Retry-After").value_or(""), "5");
        EXPECT_TRUE(third.closed_within(2000));
    }
    std::this_thread::sleep_for(200ms);  // the refused one's place comes back once it is gone
    for (int i = 0; i < 2; ++i) {
        device.push_back(std::make_unique<Client>(srv.port, "127.0.0.2"));
        EXPECT_EQ(device.back()->request("GET", "/").status, 200);
    }
    // Four open from .2: a fifth is closed without an answer; another address is served.
    Client fifth(srv.port, "127.0.0.2");
    fifth.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(fifth.closed_within(2000));
    EXPECT_EQ(Client(srv.port, "127.0.0.3").request("GET", "/").status, 200);

    // A connection that goes gives its place back; the streams' producers go with theirs.
    device.pop_back();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Client(srv.port, "127.0.0.2").request("GET", "/").status, 200);
    EXPECT_EQ(silent.alive->load(), 2);
    device.clear();
    for (int i = 0; i < 100 && silent.alive->load() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(silent.alive->load(), 0);
}

// A refusal for want of room is logged with the default log filter, once in 10 s however
// many follow.
TEST(Shares, RefusalsForWantOfRoomAreLoggedOnceInTenSeconds) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("korvel_refusal_log_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    util::install_logging(util::open_log_files(dir),
                          util::parse_log_filter(util::kDefaultLogDirectives), false);
    {
        TestServer srv({ok_route()}, [](ServerOptions& o) { o.max_connections_per_address = 1; });
        Client held(srv.port, "127.0.0.2");
        EXPECT_EQ(held.request("GET", "/").status, 200);
        for (int i = 0; i < 5; ++i) {
            Client refused(srv.port, "127.0.0.2");
            refused.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
            EXPECT_TRUE(refused.closed_within(2000));
        }
    }
    std::ifstream in(dir / "korvel.log");
    std::string line;
    int refusals = 0;
    while (std::getline(in, line))
        if (line.find("connection from 127.0.0.2 refused: no room") != std::string::npos) ++refusals;
    EXPECT_EQ(refusals, 1);
    util::install_logging(util::LogFiles{}, util::parse_log_filter(util::kDefaultLogDirectives),
                          false);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// A peer that asks and never reads: once its socket buffers are full, the answer stops moving
// and the connection ends after the send timeout, for whole answers and for streams alike.
TEST(Shares, APeerThatTakesNoBytesLosesItsConnection) {
    const std::string big(8 << 20, 'x');
    std::atomic<int> producers{0};
    TestServer srv(
        {route("GET", "/big", [&](Request&) { return Response::text(200, big); }),
         route("GET", "/events",
               [&](Request&) {
                   auto token = std::shared_ptr<void>(nullptr, [&](void*) { --producers; });
                   ++producers;
                   Response r;
                   r.headers = {{"Content-Type", "text/event-stream"}};
                   // Every chunk is ready at once: only the peer can slow it down.
                   r.stream = [token, &big](ChunkSink sink) { sink(big.substr(0, 65536)); };
                   return r;
               })},
        [](ServerOptions& o) {
            o.send_timeout = 300ms;
            o.head_timeout = 60s;  // so that only the send timeout can end the connection
        });
    Client whole(srv.port);
    whole.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\nGET /big HTTP/1.1\r\nHost: x\r\n\r\n"
               "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    Client stream(srv.port);
    stream.send(kStreamRequest);
    std::this_thread::sleep_for(1500ms);
    const auto got = whole.drain_until_closed(5000);
    ASSERT_TRUE(got.has_value()) << "the connection of a peer that never read is still open";
    EXPECT_LT(*got, 3 * big.size());
    EXPECT_TRUE(stream.drain_until_closed(5000).has_value());
    for (int i = 0; i < 100 && producers.load() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(producers.load(), 0);
    // A peer that reads gets everything.
    EXPECT_EQ(Client(srv.port).request("GET", "/big").body.size(), big.size());
}

// The gate of these tests: a request with the cookie "k" comes from a signed-in device.
void mark_signed_in(ServerOptions& o);

// Under a file limit of 1024 (a desktop session's), eight devices open 128 connections each,
// more than the server may hold beside its own files, and pipeline requests they never read,
// and four more devices hold event streams: the server, with its default shares, still answers
// a signed-in terminal at once. An anonymous client from a fresh address (an owner opening the
// sign-in page) takes the place of a flooding device's connection and is answered, while a
// flooding device gets no more than the others hold. The server runs in a child process with
// that limit.
TEST(Shares, ATerminalIsAnsweredWhileDevicesFloodAFileLimitOf1024) {
    int to_parent[2], to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(to_parent[0]);
        close(to_child[1]);
        rlimit rl{1024, 1024};
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(2);
        Silent silent;
        const std::string answer(16384, 'x');
        TestServer srv({ok_route(), route("GET", "/events", silent.handler()),
                        route("GET", "/page", [&](Request&) { return Response::text(200, answer); })},
                       [](ServerOptions& o) {
                           o.workers = 2;
                           mark_signed_in(o);
                       });
        const std::uint16_t port = srv.port;
        (void)!write(to_parent[1], &port, sizeof port);
        char c;
        (void)!read(to_child[0], &c, 1);  // until the test is done
        _exit(0);
    }
    close(to_parent[1]);
    close(to_child[0]);
    std::uint16_t port = 0;
    ASSERT_EQ(read(to_parent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));

    std::string pipeline;
    for (int i = 0; i < 20; ++i) pipeline += "GET /page HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<std::unique_ptr<Client>> flood;
    for (int d = 0; d < 8; ++d) {
        const std::string device = "127.0.7." + std::to_string(d + 1);
        for (int i = 0; i < 128; ++i) {
            flood.push_back(std::make_unique<Client>(port, device.c_str()));
            flood.back()->send(pipeline);
        }
    }
    for (int d = 0; d < 4; ++d) {
        const std::string device = "127.0.8." + std::to_string(d + 1);
        for (int i = 0; i < 32; ++i) {
            flood.push_back(std::make_unique<Client>(port, device.c_str()));
            flood.back()->send(kStreamRequest);
        }
    }
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        Client terminal(port);
        terminal.send("GET / HTTP/1.1\r\nHost: x\r\nCookie: k=1\r\n\r\n");
        Reply r = terminal.read_reply(5000);
        EXPECT_EQ(r.status, 200);
        // Alone a few ms; without room kept for the venue's devices it takes seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    }
    for (const char* fresh : {"127.0.9.1", "127.0.9.2"}) {
        Client newcomer(port, fresh);
        newcomer.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        Reply r = newcomer.read_reply(5000);
        EXPECT_EQ(r.status, 200) << fresh;
    }
    // The flooding devices hold about as many as each other (one may hold one fewer than the
    // most and take a place once), and a place a terminal or a newcomer made free (a signed-in
    // connection at the bound closes an anonymous one) is anyone's to take; past that, a further
    // connection of a flooding device is closed unanswered. Without the fair share every one of
    // them would take a place from another device.
    std::vector<std::unique_ptr<Client>> further;
    bool closed = false;
    for (int i = 0; i < 8 && !closed; ++i) {
        further.push_back(std::make_unique<Client>(port, "127.0.7.1"));
        further.back()->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        closed = further.back()->closed_within(3000);
    }
    EXPECT_TRUE(closed) << "a flooding device took more places than the others hold";

    flood.clear();
    close(to_child[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// With room for 16 anonymous connections, one device holding all 16: a fresh device's
// connection takes the place of the flooder's least recently active one, whose other
// connections stay; the flooder, still holding the most, is refused a further one, while the
// fresh device, holding fewer, takes another place.
TEST(Shares, AFreshAddressTakesThePlaceOfTheAddressHoldingTheMost) {
    TestServer srv({ok_route()}, [](ServerOptions& o) {
        o.max_connections = 32;  // 16 of them kept for signed-in devices
        mark_signed_in(o);
    });
    std::vector<std::unique_ptr<Client>> flooder;
    for (int i = 0; i < 16; ++i) {
        flooder.push_back(std::make_unique<Client>(srv.port, "127.0.0.2"));
        ASSERT_EQ(flooder.back()->request("GET", "/").status, 200);
    }
    std::this_thread::sleep_for(20ms);
    for (int i = 1; i < 16; ++i) ASSERT_EQ(flooder[i]->request("GET", "/").status, 200);

    Client fresh(srv.port, "127.0.0.3");
    EXPECT_EQ(fresh.request("GET", "/").status, 200);
    EXPECT_TRUE(flooder[0]->closed_within(3000)) << "the least recently active one stays open";
    EXPECT_EQ(flooder[1]->request("GET", "/").status, 200);

    Client more(srv.port, "127.0.0.2");
    more.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(more.closed_within(3000));
    Client second(srv.port, "127.0.0.3");
    EXPECT_EQ(second.request("GET", "/").status, 200);
}

// The gate of these tests: a request with the cookie "k" comes from a signed-in device.
void mark_signed_in(ServerOptions& o) {
    o.gate = [](Request& r) -> std::optional<Response> {
        r.signed_in = r.cookie("k").has_value();
        return std::nullopt;
    };
}

// Bodies take room before a byte of them is read. With a budget of 16 MiB, one address holds
// at most 4 MiB and anonymous clients 14 MiB in all: five devices sending three 2 MiB bodies
// each get 7 of them taken (two each for three, one more, the anonymous part then full) and
// 8 refused at once with 503 and Retry-After, while the terminal's small request still passes
// and a held body still completes.
TEST(Shares, BodiesInFlightHaveABudgetPerAddressAndOverall) {
    std::atomic<int> handled{0};
    Handler size = [&](Request& r) {
        ++handled;
        return Response::text(200, std::to_string(r.body.size()));
    };
    TestServer srv({route("POST", "/order", size, BodyKind::json)}, [](ServerOptions& o) {
        o.body_budget = 16u << 20;
        mark_signed_in(o);
    });
    const std::size_t two_mib = 2u << 20;
    const std::string head = "POST /order HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(two_mib) + "\r\n\r\n";
    std::vector<std::unique_ptr<Client>> senders;
    for (const char* device : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"})
        for (int i = 0; i < 3; ++i) {
            senders.push_back(std::make_unique<Client>(srv.port, device));
            senders.back()->send(head + "[1");
        }
    std::vector<Client*> waiting;
    for (auto& c : senders) waiting.push_back(c.get());
    int refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (refused < 8 && std::chrono::steady_clock::now() < deadline) {
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (!(*it)->readable_within(0)) {
                ++it;
                continue;
            }
            Reply r = (*it)->read_reply();
            EXPECT_EQ(r.status, 503);
            EXPECT_EQ(r.header("Retry-After").value_or(""), "5");
            ++refused;
            it = waiting.erase(it);
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(refused, 8);
    ASSERT_EQ(waiting.size(), 7u);
    for (Client* c : waiting) EXPECT_FALSE(c->readable_within(0));

    Reply small = Client(srv.port).request(
        "POST", "/order", {{"Content-Type", "application/json"}, {"Cookie", "k=1"}}, "[1]");
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.body, "3");
    waiting.front()->send("," + std::string(two_mib - 3, '1'));
    EXPECT_EQ(waiting.front()->read_reply().body, std::to_string(two_mib));
    EXPECT_EQ(handled.load(), 2);
}

// Forty devices each declare small bodies and send nothing, until the anonymous part of the
// budget is full: the cashier's writes, from a signed-in terminal, all pass from the part kept
// for it, while an anonymous client is refused; and a body that never started holds its room
// only as long as a head may take, so anonymous posts pass again soon after.
TEST(Shares, TheCashiersWritesPassWhileDevicesHoldDeclaredBodies) {
    TestServer srv({route("POST", "/order", [](Request& r) { return Response::text(200, r.body); },
                          BodyKind::json)},
                   [](ServerOptions& o) {
                       o.body_budget = 4u << 20;  // anonymous: 3.5 MiB, 56 bodies of 64 KiB
                       o.head_timeout = 800ms;
                       mark_signed_in(o);
                   });
    const std::string head = "POST /order HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                             "Content-Length: 65536\r\n\r\n";
    std::vector<std::unique_ptr<Client>> holders;
    std::vector<std::string> devices;
    for (int d = 0; d < 40; ++d) devices.push_back("127.0.5." + std::to_string(d + 1));
    for (const auto& device : devices)
        for (int i = 0; i < 2; ++i) {
            holders.push_back(std::make_unique<Client>(srv.port, device.c_str()));
            holders.back()->send(head);
        }
    std::this_thread::sleep_for(200ms);
    const auto json = std::vector<std::pair<std::string, std::string>>{
        {"Content-Type", "application/json"}};
    EXPECT_EQ(Client(srv.port, "127.0.6.1").request("POST", "/order", json, "[1]").status, 503);
    int passed = 0;
    Client cashier(srv.port);
    auto signed_in = json;
    signed_in.emplace_back("Cookie", "k=1");
    for (int i = 0; i < 30; ++i) passed += cashier.request("POST", "/order", signed_in, "[1]").status == 200;
    EXPECT_EQ(passed, 30);

    // Within the head time-out (not the 10 s of a body) every held body is answered 408.
    const auto t0 = std::chrono::steady_clock::now();
    int timed_out = 0;
    for (auto& h : holders) {
        if (!h->readable_within(3000)) continue;
        Reply r = h->read_reply(100);
        timed_out += r.status == 408;
    }
    EXPECT_GE(timed_out, 56);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(Client(srv.port, "127.0.6.1").request("POST", "/order", json, "[1]").status, 200);
}

// With the default budget a backup restore of the largest size (50 MiB) is read whole.
TEST(Shares, TheLargestRestoreFitsTheDefaultBudget) {
    TestServer srv({route("POST", "/restore",
                          [](Request& r) { return Response::text(200, std::to_string(r.body.size())); },
                          BodyKind::raw)});
    const std::string body(kRawLimit, 'z');
    Reply r = Client(srv.port).request("POST", "/restore",
                                       {{"Content-Type", "application/octet-stream"}}, body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::to_string(kRawLimit));
}

// An optional JSON body is read up to its 2 MiB; a larger one, declared or chunked, is not
// read at all: the handler runs without it at once and the connection closes afterwards.
TEST(Shares, AnOptionalBodyPastItsLimitIsLeftUnread) {
    TestServer srv({route("POST", "/void",
                          [](Request& r) { return Response::text(200, "[" + r.body + "]"); },
                          BodyKind::optional_json)});
    const std::string head = "POST /void HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    EXPECT_EQ(Client(srv.port).request("POST", "/void", {{"Content-Type", "application/json"}},
                                       R"({"void_reason":"x"})").body,
              R"([{"void_reason":"x"}])");

    Client declared(srv.port);
    const auto t0 = std::chrono::steady_clock::now();
    declared.send(head + "Content-Length: 52428800\r\n\r\n{\"void_reason\":");
    Reply r = declared.read_reply(8000);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "[]");
    // Before the 10 s a stalled body is given: the handler did not wait for the rest.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
    EXPECT_TRUE(declared.closed_within(8000));

    Client chunked(srv.port);
    chunked.send(head + "Transfer-Encoding: chunked\r\n\r\n");
    const std::string piece(1 << 20, ' ');
    for (int i = 0; i < 3; ++i) chunked.send("100000\r\n" + piece + "\r\n");
    Reply c = chunked.read_reply(3000);
    EXPECT_EQ(c.status, 200);
    EXPECT_EQ(c.body, "[]");
}

// RFC 9110 asks an origin server with a clock for a Date on every answer: handlers', the
// layer's own refusals and errors, and streams. The gate's no_store mark gives
// "Cache-Control: no-store" unless the answer names its own caching.
TEST(Shares, EveryAnswerHasADateAndMarkedOnesAreNotStored) {
    Silent silent;
    TestServer srv(
        {ok_route(), route("GET", "/events", silent.handler()),
         route("GET", "/cached",
               [](Request&) {
                   return Response::text(200, "c").set_header("Cache-Control", "max-age=60");
               }),
         route("POST", "/json", [](Request&) { return Response::text(200, "j"); }, BodyKind::json)},
        [](ServerOptions& o) {
            o.gate = [](Request& r) -> std::optional<Response> {
                r.no_store = r.query == "private";
                if (r.path == "/refused") return Response::empty(401);
                return std::nullopt;
            };
        });
    const std::regex imf(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)");
    struct Case {
        std::string request;
        int status;
        const char* cache_control;  // nullptr: none
    };
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\n", 200, nullptr},
        {"GET /?private HTTP/1.1\r\n", 200, "no-store"},
        {"GET /cached?private HTTP/1.1\r\n", 200, "max-age=60"},
        {"GET /missing?private HTTP/1.1\r\n", 404, "no-store"},
        {"GET /refused?private HTTP/1.1\r\n", 401, "no-store"},
        {"PUT / HTTP/1.1\r\n", 405, nullptr},
        {"POST /json HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n", 415, nullptr},
        {"GET / HTTP/1.1\r\nContent-Length: x\r\n", 411, nullptr},
        {"GET /events HTTP/1.1\r\n", 200, "no-cache"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        Client client(srv.port);
        client.send(c.request + "Host: x\r\n\r\n");
        Reply r = client.read_head();
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(std::regex_match(r.header("Date").value_or(""), imf))
            << "Date: " << r.header("Date").value_or("(none)");
        EXPECT_EQ(r.header("Cache-Control").value_or("(none)"),
                  c.cache_control ? c.cache_control : "(none)");
    }
}

}  // namespace
}  // namespace korvel::http::testing
