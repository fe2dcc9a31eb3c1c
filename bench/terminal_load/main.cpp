// A venue's rush hour: simulated terminals over keep-alive HTTP on loopback, each cycling on its
// own table through three added items, the order details and the payment of the whole rest,
// against the server as the program starts it, on file databases. The same database operations are then called in-process from as
// many threads (the floor), in the same run.
//
// usage: bench_terminal_load [seconds per phase = 5] [terminals = 50] [server workers = 4]
// Prints cycles per second and p50/p99 latency per request kind, the floor's figures, and the
// ratio HTTP cycles / floor cycles, each against its target.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "../fresh_start.hpp"
#include "accounts/cookies.hpp"
#include "app/startup.hpp"
#include "app/state.hpp"
#include "db/db.hpp"
#include "db/order_payment.hpp"
#include "db/orders.hpp"
#include "db/printer_settings.hpp"
#include "db/settings.hpp"
#include "db/terminal.hpp"
#include "http/server.hpp"
#include "records/requests.hpp"
#include "util/time.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace korvel;

namespace {

// kKinds comes last and so equals the number of kinds. It sizes the arrays below, and kKindNames
// must keep the same order.
enum Kind { kAdd, kDetails, kPay, kKinds };
const char* kKindNames[kKinds] = {"add item", "order details", "pay"};

// Latencies in microseconds, one list per request kind.
struct Samples {
    // Each thread fills a Samples of its own, and they are merged after the join, so the lists
    // need no lock.
    std::vector<double> us[kKinds];
    long cycles = 0;
    long errors = 0;
};

double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
    // Places just the wanted rank and leaves the rest partly ordered, which is cheaper than a full
    // sort. With 500 samples and p = 0.99, 0.99 * 499 + 0.5 is 494.51, so index 494. The list is
    // reordered, which doesn't disturb a second call.
    std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
    return v[i];
}

struct Report {
    double cycles_per_s = 0;
    double p50[kKinds] = {}, p99[kKinds] = {};
    double p99_all = 0;
    long errors = 0;
};

Report summarise(std::vector<Samples>& per_thread, double seconds) {
    Report r;
    std::vector<double> all;
    long cycles = 0;
    for (int k = 0; k < kKinds; ++k) {
        std::vector<double> merged;
        for (auto& s : per_thread) merged.insert(merged.end(), s.us[k].begin(), s.us[k].end());
        all.insert(all.end(), merged.begin(), merged.end());
        r.p50[k] = percentile(merged, 0.50);
        r.p99[k] = percentile(merged, 0.99);
    }
    for (auto& s : per_thread) {
        cycles += s.cycles;
        r.errors += s.errors;
    }
    // Computed from the pooled samples, since percentiles of separate kinds can't be averaged.
    // Added items weigh most here, being three of the five requests in a cycle.
    r.p99_all = percentile(all, 0.99);
    r.cycles_per_s = cycles / seconds;
    return r;
}

void print(const char* title, const Report& r) {
    std::printf("%s: %.0f cycles/s, %ld errors\n", title, r.cycles_per_s, r.errors);
    for (int k = 0; k < kKinds; ++k)
        std::printf("  %-14s p50 %7.3f ms  p99 %7.3f ms\n", kKindNames[k], r.p50[k] / 1000, r.p99[k] / 1000);
    std::printf("  %-14s p99 %7.3f ms\n", "every request", r.p99_all / 1000);
}

struct Venue {
    fs::path dir;
    app::Prepared prepared;
    std::vector<std::int64_t> tables;
    std::int64_t tea = 0;
};

// The program's own start-up on a fresh folder (file databases, cloud off, logs in the folder),
// with the demo business, whose database is the default file database, and an empty floor.
Venue make_venue(int terminals) {
    Venue v;
    // The process id keeps the folders of runs going on at the same time apart.
    v.dir = fs::temp_directory_path() / fmt::format("korvel_terminal_load_{}", ::getpid());
    v.prepared = bench::fresh_start(v.dir);

    auto c = db::lock_conn(v.prepared.state->db);
    c->exec("DELETE FROM order_items; DELETE FROM order_payments; DELETE FROM orders; DELETE FROM tables_rooms;");
    c->execute("INSERT INTO menu_items (name, category, price_cents) VALUES ('Çay', 'Drinks', 450)");
    // Must be read before the next insert on this connection, which would replace it.
    v.tea = c->last_insert_rowid();
    // Two tables per terminal: with 50 terminals, tables 0 to 49 serve the HTTP phase and 50 to 99
    // the floor.
    for (int i = 0; i < terminals * 2; ++i) {
        c->execute("INSERT INTO tables_rooms (name, zone, seats) VALUES (?1, 'Salon', 4)", fmt::format("Masa {}", i + 1));
        v.tables.push_back(c->last_insert_rowid());
    }
    return v;
}

// One terminal: a blocking keep-alive connection cycling on its table until `stop`.
void terminal(const std::string& port, const std::string& cookie, std::int64_t table, std::int64_t tea,
              const std::atomic<bool>& stop, Samples& out) {
    // Used for blocking calls alone, so run() is never called on it. Each terminal thread has its
    // own context and connection.
    asio::io_context io;
    tcp::resolver resolver(io);
    beast::tcp_stream stream(io);
    stream.connect(resolver.resolve("127.0.0.1", port));
    stream.socket().set_option(tcp::no_delay(true));
    // Kept across calls because a read may take in bytes past the end of one response, and the
    // next read has to start from them.
    beast::flat_buffer buf;
    const std::string base = fmt::format("/api/orders/{}/", table);
    // Doubled braces are fmt's escape for literal ones: with item id 7 this gives
    // {"menu_item_id":7,"delta":1}.
    const std::string add = fmt::format(R"({{"menu_item_id":{},"delta":1}})", tea);

    auto call = [&](Kind kind, const std::string& target, const std::string& body) {
        bh::request<bh::string_body> req{bh::verb::post, target, 11};
        req.set(bh::field::host, "127.0.0.1");
        req.set(bh::field::cookie, cookie);
        req.set(bh::field::content_type, "application/json");
        req.body() = body;
        req.keep_alive(true);
        // Sets Content-Length from the body, so it must come after the body is assigned.
        req.prepare_payload();
        // The clock starts once the request is built and stops when the whole response has been
        // parsed.
        auto t0 = Clock::now();
        bh::write(stream, req);
        bh::response<bh::string_body> res;
        bh::read(stream, buf, res);
        out.us[kind].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        // A response other than 200 counts as an error, yet its latency stays among the samples.
        if (res.result_int() != 200) ++out.errors;
    };
    // The flag is checked between cycles, so a cycle under way at the stop still runs through to
    // its payment.
    while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 3; ++i) call(kAdd, base + "items", add);
        call(kDetails, base + "meta", R"({"note":"Az şekerli","guest_name":"Masa"})");
        call(kPay, base + "pay", R"({"payment_method":"Cash"})");
        ++out.cycles;
    }
}

// The same database work without HTTP: what the three handlers call.
void floor_terminal(const db::Db& d, std::int64_t table, std::int64_t tea, const std::atomic<bool>& stop,
                    Samples& out) {
    // The same note and guest name as in the HTTP request body, so both phases write the same
    // values.
    records::UpdateOrderMetaReq details;
    details.note = "Az şekerli";
    details.guest_name = "Masa";
    auto timed = [&](Kind kind, auto&& work) {
        auto t0 = Clock::now();
        work();
        out.us[kind].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    };
    while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 3; ++i)
            timed(kAdd, [&] { db::add_order_item(d, table, tea, 1, {}, std::nullopt, std::nullopt); });
        timed(kDetails, [&] { db::update_order_details(d, table, details); });
        timed(kPay, [&] {
            // Both settings loads sit inside the timed work, so they count towards the payment's
            // cost. The tax rate goes into the payment; the printer settings are loaded for their
            // cost alone.
            db::PosSettings s = db::load_settings(d);
            db::PrinterSettings p = db::load_printer_settings(d);
            (void)p;
            // A false result is counted as an error, the floor's counterpart of a response other
            // than 200.
            if (!db::record_payment(d, table, "Cash", std::nullopt, s.tax_rate_percent, util::now_local_rfc3339()))
                ++out.errors;
        });
        ++out.cycles;
    }
}

// Runs body(index, stop, samples) on one thread per terminal for about the given time, then merges
// what they recorded.
template <class F>
Report run_phase(int terminals, double seconds, F&& body) {
    // Sized before the threads start and not changed afterwards, so each thread's reference to its
    // own element stays valid.
    std::vector<Samples> samples(static_cast<std::size_t>(terminals));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    auto t0 = Clock::now();
    for (int i = 0; i < terminals; ++i) threads.emplace_back([&, i] { body(i, stop, samples[static_cast<std::size_t>(i)]); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    // Measured after the join, because cycles that finish after the stop are counted too. If the
    // last thread of a 5 s phase ends 20 ms late, the total is divided by 5.02 s.
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    return summarise(samples, elapsed);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    int terminals = argc > 2 ? std::atoi(argv[2]) : 50;
    unsigned workers = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 4;
    // atoi and atof give 0 for text that isn't a number, so such arguments end up at the usage
    // message as well.
    if (seconds <= 0 || terminals < 1 || workers < 1) {
        std::fprintf(stderr, "usage: bench_terminal_load [seconds] [terminals] [server workers]\n");
        return 2;
    }

    Venue v = make_venue(terminals);
    // The options are the ones the program builds for itself; the worker count is the single
    // setting changed here.
    http::ServerOptions opts = app::server_options(v.prepared);
    opts.workers = workers;
    http::Server server(std::move(opts));
    // start() has to come first, because the terminals need the port it returns.
    std::string port = std::to_string(server.start().at(0));
    std::thread runner([&] { server.run(); });
    // Names the demo business, whose database holds the tables made above, and goes out with each
    // terminal's requests.
    const std::string cookie = "korvel_biz=" + accounts::protect_cookie_value("korvel_biz", "demo-restoran");

    std::printf("%d terminals, %.1f s per phase, %u server workers, file database %s\n", terminals, seconds,
                workers, v.prepared.db_path.c_str());
    Report http = run_phase(terminals, seconds, [&](int i, const std::atomic<bool>& stop, Samples& s) {
        terminal(port, cookie, v.tables[static_cast<std::size_t>(i)], v.tea, stop, s);
    });
    // The server is stopped and its thread joined before the floor is measured, so the two don't
    // compete for the processor or the database.
    server.stop();
    runner.join();

    // The floor works on the other half of the tables, so both phases start from empty orders.
    Report floor = run_phase(terminals, seconds, [&](int i, const std::atomic<bool>& stop, Samples& s) {
        floor_terminal(v.prepared.state->db, v.tables[static_cast<std::size_t>(terminals + i)], v.tea, stop, s);
    });

    print("HTTP (keep-alive, loopback)", http);
    print("in-process floor", floor);
    // A floor without a finished cycle gives 0 instead of a division by zero. For example, 800
    // HTTP cycles/s against 1000 in-process gives 0.80, which just meets the target.
    const double ratio = floor.cycles_per_s > 0 ? http.cycles_per_s / floor.cycles_per_s : 0.0;
    auto met = [](bool ok) { return ok ? "met" : "NOT met"; };
    std::printf("ratio HTTP / floor: %.2f (target >= 0.80: %s)\n", ratio, met(ratio >= 0.8));
    // Latencies are held in microseconds, so the limit of 10'000 is 10 ms and the division by 1000
    // is for display.
    std::printf("HTTP p99 per request %.3f ms (target < 10 ms: %s)\n", http.p99_all / 1000,
                met(http.p99_all < 10'000));
    std::printf("floor p99 per request %.3f ms (target < 5 ms: %s)\n", floor.p99_all / 1000,
                met(floor.p99_all < 5'000));
    fs::remove_all(v.dir);
    // The status is 0 whether or not the targets were met; the verdicts appear in the printed
    // lines alone.
    return 0;
}
