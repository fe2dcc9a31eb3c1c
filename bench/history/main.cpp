// A venue with one and three years of history: about 400 closed orders a day (4 lines and 1.3
// payments each, a few refunds, voids, comped lines and open-account tabs), a shift a day with
// its cash movements, 20,000 customers and an outbox that never synced. One day is made through
// the server's own order and payment functions; earlier days are that day copied in SQL with
// the date moved, so every stored text keeps the server's format.
//
// usage: bench_history [seconds of the terminals alone = 20] [seconds with the manager = 60]
//                      [keep]
// ("keep" leaves the venue's folder in place, to look at the three-year file afterwards).
// Prints, at 0, 1 and 3 years: the cost of the report's figures and the single-request times of
// the report pages (today, the month, a month and a year two years back, the whole history to
// today and over 2000-2099), the export, the backup download, the Z report, the cash register page
// and its tabs view; then the terminals' p50/p99/max (8 terminals looping add-item and pay)
// alone and with a manager who reads the month, the whole history and the tabs view back to
// back, with the peak size of the write-ahead log meanwhile; each against its target. With the
// manager, the log is also sampled every 100 ms (bench/wal_watch.hpp) and the samples around
// its peak printed; KORVEL_BENCH_TIMELINE=<folder> writes them all there as CSV.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "../fresh_start.hpp"
#include "../keep_alive.hpp"
#include "../wal_watch.hpp"
#include "accounts/cookies.hpp"
#include "app/startup.hpp"
#include "app/state.hpp"
#include "db/daily_figures.hpp"
#include "db/db.hpp"
#include "db/order_payment.hpp"
#include "db/orders.hpp"
#include "db/reports.hpp"
#include "db/settings.hpp"
#include "db/shifts.hpp"
#include "http/server.hpp"
#include "platform/memory.hpp"
#include "util/time.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace korvel;

namespace {

constexpr int kOrdersPerDay = 400;
constexpr int kCustomers = 20000;
constexpr int kTerminals = 8;
// Order ids of a copied day: (kLastDay + 1 - days back) * kIdStride + the template's id, so ids
// grow with time and today's copy has the highest.
constexpr std::int64_t kIdStride = 1000;
constexpr int kLastDay = 3 * 365;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string day_before(int days) {
    using namespace std::chrono;
    auto now = system_clock::now() - hours(24 * days);
    return util::format_local(now, "%Y-%m-%d");
}

// A keep-alive client connection.
struct Client {
    bench::KeepAlive conn;
    std::string cookie;
    std::string port;

    Client(const std::string& p, std::string c) : conn(p), cookie(std::move(c)), port(p) {}
    // Status and body size of one request; reconnects when the server closed (streamed bodies).
    std::pair<int, std::size_t> call(bh::verb verb, const std::string& target, const std::string& body = "",
                                     bool discard = false) {
        bh::request<bh::string_body> req{verb, target, 11};
        req.set(bh::field::host, "127.0.0.1");
        req.set(bh::field::cookie, cookie);
        if (!body.empty()) req.set(bh::field::content_type, "application/json");
        req.body() = body;
        req.keep_alive(true);
        req.prepare_payload();
        bh::write(conn.stream, req);
        if (discard) return read_discarding();
        bh::response_parser<bh::string_body> res;
        res.body_limit(1ull << 32);
        bh::read(conn.stream, conn.buf, res);
        if (!res.get().keep_alive()) conn.connect(port);
        return {res.get().result_int(), res.get().body().size()};
    }
    std::pair<int, std::size_t> read_discarding();
};

// Reads a streamed answer through a small buffer, keeping none of it, then connects again
// (the server closes after a stream).
std::pair<int, std::size_t> Client::read_discarding() {
    bh::response_parser<bh::buffer_body> p;
    p.body_limit(boost::none);
    bh::read_header(conn.stream, conn.buf, p);
    std::size_t size = 0;
    char chunk[64 * 1024];
    while (!p.is_done()) {
        p.get().body().data = chunk;
        p.get().body().size = sizeof chunk;
        beast::error_code ec;
        bh::read(conn.stream, conn.buf, p, ec);
        if (ec && ec != bh::error::need_buffer) break;
        size += sizeof chunk - p.get().body().size;
    }
    const int status = p.get().result_int();
    conn.connect(port);
    return {status, size};
}

long rss_kib(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

struct Venue {
    fs::path dir;
    fs::path wal;  // the database's write-ahead log
    app::Prepared prepared;
    db::Db db;
    std::vector<std::int64_t> items;
    std::vector<std::int64_t> terminal_tables;
    std::string today;
    std::int64_t last_template_order = 0;  // the template day's orders are ids 1 .. this
    std::int64_t last_template_event = 0;  // and its outbox rows ids 1 .. this
};

// One day of service through the server's own functions, on a table of its own.
void make_template_day(Venue& v) {
    const db::Db& d = v.db;
    std::int64_t table;
    {
        auto c = db::lock_conn(d);
        c->exec("DELETE FROM order_items; DELETE FROM order_payments; DELETE FROM customer_tabs; "
                "DELETE FROM orders; DELETE FROM sync_outbox;");
        c->execute("INSERT INTO tables_rooms (name, zone, seats) VALUES ('Geçmiş', 'Salon', 4)");
        table = c->last_insert_rowid();
        for (int i = 0; i < kTerminals; ++i) {
            c->execute("INSERT INTO tables_rooms (name, zone, seats) VALUES (?1, 'Salon', 4)",
                       fmt::format("Terminal {}", i + 1));
            v.terminal_tables.push_back(c->last_insert_rowid());
        }
        c->exec("UPDATE menu_items SET stock_qty = -1, is_available = 1, active = 1");
        c->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                   "INSERT INTO customers (name, phone, created_at) "
                   "SELECT 'Müşteri ' || i, '0532' || printf('%07d', i), '2024-01-01T10:00:00Z' FROM n",
                   kCustomers);
        db::Statement st = c->prepare("SELECT id FROM menu_items WHERE active = 1 ORDER BY id");
        while (st.step()) v.items.push_back(st.int64(0));
    }
    db::open_shift(d, "Kasiyer", 50000);
    const std::int64_t tax = db::load_settings(d).tax_rate_percent;
    const char* servers[] = {"Ayşe", "Mehmet", "Zeynep", "Can", "Elif"};
    for (int i = 0; i < kOrdersPerDay + 5; ++i) {
        const std::string server = servers[i % 5];
        for (int k = 0; k < 4; ++k) {
            std::int64_t item = v.items[static_cast<std::size_t>((i + k) % static_cast<int>(v.items.size()))];
            db::add_order_item(d, table, item, 1 + (i + k) % 2, {}, std::nullopt, server);
        }
        const std::string now = util::now_local_rfc3339();
        if (i >= kOrdersPerDay + 3) {  // two voids a day
            db::void_table_orders(d, table, "Müşteri vazgeçti", util::now_utc_rfc3339());
            continue;
        }
        if (i % 10 < 3) db::record_payment(d, table, "Card", 1000, tax, now);  // 1.3 payments an order
        auto paid = db::record_payment(d, table, i % 2 ? "Cash" : "Card", std::nullopt, tax, now);
        if (i >= kOrdersPerDay && paid) {  // three refunds a day
            auto c = db::lock_conn(d);
            std::int64_t id = c->query_int64("SELECT MAX(id) FROM orders");
            c.lock.unlock();
            db::refund_closed_order(d, id, util::now_local_rfc3339());
        }
    }
    auto c = db::lock_conn(d);
    c->exec("UPDATE order_items SET is_comp = 1 WHERE id % 97 = 0");
    // Five open-account tabs a day.
    c->exec("INSERT INTO customer_tabs (tab_uid, customer_id, order_id, table_name, amount_cents, "
            "paid_cents, status, created_at) SELECT lower(hex(randomblob(16))), 1 + (o.id * 37) % 20000, o.id, "
            "'Geçmiş', o.total_cents, 0, 'open', o.updated_at FROM orders o "
            "WHERE o.status = 'closed' AND o.id % 60 = 0");
    c->exec("INSERT INTO cash_movements (shift_id, kind, amount_cents, reason, staff_name, created_at) "
            "SELECT id, 'out', 2500, 'Tedarikçi', 'Kasiyer', opened_at FROM shifts WHERE status = 'open'");
    v.today = c->query_text("SELECT substr(MAX(updated_at), 1, 10) FROM orders");
    v.last_template_order = c->query_int64("SELECT MAX(id) FROM orders");
    v.last_template_event = c->query_int64("SELECT MAX(id) FROM sync_outbox");
}

// Copies one day of orders to the given days back, 0 being today: the template day for today,
// today's copy (the template's orders only, not what the terminals added) for earlier days.
void copy_days(const Venue& v, int first, int last) {
    auto c = db::lock_conn(v.db);
    c->exec("BEGIN");
    for (int back = first; back <= last; ++back) {
        const std::string day = back == 0 ? v.today : day_before(back);
        const std::int64_t from = back == 0 ? 0 : (kLastDay + 1) * kIdStride;
        const std::int64_t off = (kLastDay + 1 - back) * kIdStride - from;
        const std::int64_t lo = from + 1, hi = from + v.last_template_order;
        c->execute("INSERT INTO orders (id, table_id, status, payment_method, discount_cents, tip_cents, "
                   "guest_name, note, server_name, total_cents, created_at, updated_at, void_reason) "
                   "SELECT id + ?1, table_id, status, payment_method, discount_cents, tip_cents, guest_name, "
                   "note, server_name, total_cents, ?2 || substr(created_at, 11), ?2 || substr(updated_at, 11), "
                   "void_reason FROM orders WHERE id BETWEEN ?3 AND ?4",
                   off, day, lo, hi);
        c->execute("INSERT INTO order_items (order_id, menu_item_id, name_snapshot, options_text, item_note, "
                   "unit_price_cents, quantity, is_comp, paid_qty) SELECT order_id + ?1, menu_item_id, "
                   "name_snapshot, options_text, item_note, unit_price_cents, quantity, is_comp, paid_qty "
                   "FROM order_items WHERE order_id BETWEEN ?2 AND ?3",
                   off, lo, hi);
        c->execute("INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
                   "SELECT order_id + ?1, payment_method, amount_cents, ?2 || substr(created_at, 11) "
                   "FROM order_payments WHERE order_id BETWEEN ?3 AND ?4",
                   off, day, lo, hi);
        c->execute("INSERT INTO customer_tabs (tab_uid, customer_id, order_id, table_name, amount_cents, "
                   "paid_cents, status, created_at, settled_at) SELECT lower(hex(randomblob(16))), customer_id, "
                   "order_id + ?1, table_name, amount_cents, CASE WHEN ?3 > 30 THEN amount_cents ELSE 0 END, "
                   "CASE WHEN ?3 > 30 THEN 'settled' ELSE 'open' END, ?2 || substr(created_at, 11), "
                   "CASE WHEN ?3 > 30 THEN ?2 || substr(created_at, 11) ELSE '' END "
                   "FROM customer_tabs WHERE order_id BETWEEN ?4 AND ?5",
                   off, day, back, lo, hi);
        if (back > 0)
            c->execute("INSERT INTO sync_outbox (event_id, event_type, payload_json, synced, created_at) "
                       "SELECT lower(hex(randomblob(16))), event_type, payload_json, 0, "
                       "?1 || substr(created_at, 11) FROM sync_outbox WHERE id <= ?2",
                       day, v.last_template_event);
        if (back > 0) {
            c->execute("INSERT INTO shifts (shift_uid, opened_by, opening_cash_cents, closing_cash_cents, status, "
                       "opened_at, closed_at) VALUES (lower(hex(randomblob(16))), 'Kasiyer', 50000, 180000, "
                       "'closed', ?1 || 'T06:00:00Z', ?1 || 'T23:30:00Z')",
                       day);
            const std::int64_t shift = c->last_insert_rowid();
            c->execute("INSERT INTO cash_movements (shift_id, kind, amount_cents, reason, staff_name, created_at) "
                       "VALUES (?1, 'in', 10000, 'Bozuk para', 'Kasiyer', ?2 || 'T09:00:00Z'), "
                       "(?1, 'out', 2500, 'Tedarikçi', 'Kasiyer', ?2 || 'T12:00:00Z')",
                       shift, day);
        }
    }
    c->exec("COMMIT");
}

struct Single {
    const char* name;
    bh::verb verb;
    std::string target;
    double target_ms;  // 0: no target
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
    return v[i];
}

const char* met(bool ok) { return ok ? "met" : "NOT met"; }

// The report's own figures for a window (closed orders with the 200-order list, the breakdown,
// refunds and discounts, the servers), read as the page reads them: what the window's days
// cost, apart from the customer list every report page shows whatever its window.
double figures_ms(const Venue& v, const std::string& from, const std::string& to) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        const db::Db reader = db::reading_db(v.db);
        db::report_closed_orders(reader, from, to, from, to);
        db::report_sales_breakdown(reader, from, to);
        db::report_refunds_and_discounts(reader, from, to);
        db::report_servers(reader, from, to);
        times.push_back(ms_since(t0));
    }
    return median(times);
}

void single_requests(const Venue& v, const std::string& port, const std::string& cookie) {
    const std::string& today = v.today;
    Client c(port, cookie);
    const std::string past_to = day_before(2 * 365), past_from = day_before(2 * 365 + 29);
    const std::string month_from = day_before(29);
    const std::string year_past_to = day_before(2 * 365), year_past_from = day_before(3 * 365 - 1);
    struct Window {
        const char* name;
        std::string from, to;
        double target_ms;
    };
    const Window windows[] = {{"today", today, today, 50},
                              {"month", month_from, today, 50},
                              {"month 2 years back", past_from, past_to, 50},
                              {"whole history", "2000-01-01", today, 250},
                              {"year 2 years back", year_past_from, year_past_to, 250},
                              {"2000-2099 (backup)", "2000-01-01", "2099-12-31", 250}};
    for (const auto& w : windows) {
        const double m = figures_ms(v, w.from, w.to);
        std::printf("  figures %-21s %8.1f ms  target < %.0f ms: %s\n", w.name, m, w.target_ms,
                    met(m < w.target_ms));
    }
    const std::vector<Single> cases = {
        // The pages list all 20,000 customers whatever the window: the window's own cost is the
        // figures' lines above.
        {"/reports today", bh::verb::get, "/reports?range=today", 0},
        {"/reports month", bh::verb::get, "/reports?range=month", 0},
        {"/reports month 2 years back", bh::verb::get,
         "/reports?range=custom&from=" + past_from + "&to=" + past_to, 0},
        {"/reports whole history", bh::verb::get, "/reports?range=custom&from=2000-01-01&to=" + today, 250},
        {"/reports year 2 years back", bh::verb::get,
         "/reports?range=custom&from=" + year_past_from + "&to=" + year_past_to, 250},
        {"/reports 2000-2099", bh::verb::get, "/reports?range=custom&from=2000-01-01&to=2099-12-31", 250},
        {"backup download", bh::verb::get, "/settings/backup/download", 0},
        {"sales export", bh::verb::get, "/reports/export.csv", 0},
        {"print-z", bh::verb::post, "/cash-register/print-z", 20},
        // The register page shows the last 30 shifts with their movements, whatever the history.
        {"/cash-register", bh::verb::get, "/cash-register", 50},
        {"/cash-register tabs view", bh::verb::get, "/cash-register?tab=tabs", 0},
        {"/api/sync-status", bh::verb::get, "/api/sync-status", 0},
    };
    for (const auto& s : cases) {
        std::vector<double> times;
        int status = 0;
        std::size_t size = 0;
        long grown = 0;
        const bool is_export = s.target == "/reports/export.csv";
        for (int i = 0; i < (is_export ? 2 : 5); ++i) {
            long before = 0;
            if (is_export) {
                std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak RSS count
                before = rss_kib("VmRSS:");
            }
            auto t0 = Clock::now();
            std::tie(status, size) = c.call(s.verb, s.target, "", is_export);
            times.push_back(ms_since(t0));
            if (is_export) grown = std::max(grown, rss_kib("VmHWM:") - before);
        }
        const double m = median(times);
        std::printf("  %-24s %8.1f ms  (status %d, %zu bytes)", s.name, m, status, size);
        if (s.target_ms > 0) std::printf("  target < %.0f ms: %s", s.target_ms, met(m < s.target_ms));
        // The client reads through a 64 KiB buffer: the growth is the server's.
        if (is_export) std::printf("  peak RSS growth %.1f MB", grown / 1024.0);
        std::printf("\n");
    }
}

struct Load {
    double p50 = 0, p99 = 0, max = 0, per_s = 0;
    long over_100ms = 0;  // how lonely the slowest is
    long errors = 0, manager_reads = 0;
    double manager_max = 0;
    double wal_peak_mb = 0;
    int restarts = 0;
    std::vector<bench::WalWatch::Row> timeline;  // every 100 ms (wal_watch.hpp)
};

Load load_phase(const Venue& v, const std::string& port, const std::string& cookie, double seconds,
                bool manager) {
    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> ms(kTerminals);
    std::vector<long> errors(kTerminals, 0);
    std::vector<std::thread> threads;
    const std::string add = fmt::format(R"({{"menu_item_id":{},"delta":1}})", v.items.at(0));
    for (int i = 0; i < kTerminals; ++i)
        threads.emplace_back([&, i] {
            Client c(port, cookie);
            const std::string base = fmt::format("/api/orders/{}/", v.terminal_tables[static_cast<std::size_t>(i)]);
            auto timed = [&](const std::string& target, const std::string& body) {
                auto t0 = Clock::now();
                auto [status, size] = c.call(bh::verb::post, target, body);
                ms[static_cast<std::size_t>(i)].push_back(ms_since(t0));
                if (status != 200) ++errors[static_cast<std::size_t>(i)];
            };
            while (!stop) {
                timed(base + "items", add);
                timed(base + "pay", R"({"payment_method":"Cash"})");
            }
        });
    Load out;
    std::thread boss;
    // What the manager is reading, for the log's timeline.
    std::atomic<const char*> reading{nullptr};
    std::atomic<std::int64_t> reading_since{0};
    bench::WalWatch timeline(v.wal, &reading, &reading_since);
    if (manager)
        boss = std::thread([&] {
            // Back to back, without a pause: the reads that kept the log from starting over.
            Client c(port, cookie);
            const std::string whole = "/reports?range=custom&from=2000-01-01&to=" + v.today;
            const std::pair<const char*, std::string> reads[] = {{"month", "/reports?range=month"},
                                                                 {"whole history", whole},
                                                                 {"tabs view", "/cash-register?tab=tabs"}};
            while (!stop) {
                for (const auto& [name, t] : reads) {
                    auto r0 = Clock::now();
                    reading_since = r0.time_since_epoch().count();
                    reading = name;
                    c.call(bh::verb::get, t);
                    reading = nullptr;
                    out.manager_max = std::max(out.manager_max, ms_since(r0));
                    ++out.manager_reads;
                }
            }
        });
    // The write-ahead log's size, every 10 ms.
    std::thread wal_watch([&] {
        std::error_code ec;
        std::uintmax_t peak = 0;
        while (!stop) {
            const std::uintmax_t size = fs::file_size(v.wal, ec);
            if (!ec) peak = std::max(peak, size);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        out.wal_peak_mb = static_cast<double>(peak) / (1024.0 * 1024.0);
    });
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    if (boss.joinable()) boss.join();
    wal_watch.join();
    timeline.stop();
    out.timeline = timeline.rows();
    out.restarts = timeline.restarts();
    std::vector<double> all;
    for (int i = 0; i < kTerminals; ++i) {
        all.insert(all.end(), ms[static_cast<std::size_t>(i)].begin(), ms[static_cast<std::size_t>(i)].end());
        out.errors += errors[static_cast<std::size_t>(i)];
    }
    out.per_s = static_cast<double>(all.size()) / (ms_since(t0) / 1000);
    out.max = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    out.over_100ms = std::count_if(all.begin(), all.end(), [](double ms) { return ms > 100; });
    out.p50 = percentile(all, 0.5);
    out.p99 = percentile(all, 0.99);
    return out;
}

void print_load(const char* title, const Load& l) {
    std::printf("  %-26s p50 %6.2f ms  p99 %7.2f ms  max %7.2f ms (%ld over 100 ms)  %6.0f req/s  %ld errors"
                "  log peak %.1f MB",
                title, l.p50, l.p99, l.max, l.over_100ms, l.per_s, l.errors, l.wal_peak_mb);
    if (l.manager_reads) std::printf("  (%ld manager reads, slowest %.0f ms)", l.manager_reads, l.manager_max);
    std::printf("\n");
}

void measure(const char* title, const Venue& v, const std::string& port, const std::string& cookie,
             double seconds, double stall_seconds, bool with_load) {
    {
        auto c = db::lock_conn(v.db);
        std::printf("\n== %s: %lld orders, %lld lines, %lld payments, %lld unsynced outbox rows\n", title,
                    static_cast<long long>(c->query_int64("SELECT COUNT(*) FROM orders")),
                    static_cast<long long>(c->query_int64("SELECT COUNT(*) FROM order_items")),
                    static_cast<long long>(c->query_int64("SELECT COUNT(*) FROM order_payments")),
                    static_cast<long long>(c->query_int64("SELECT COUNT(*) FROM sync_outbox WHERE synced = 0")));
    }
    // The bench's own bulk writes (the copied days, the removal of what the terminals made)
    // are moved out of the log before the terminals are measured.
    db::lock_conn(v.db)->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    single_requests(v, port, cookie);
    if (!with_load) return;
    Load alone = load_phase(v, port, cookie, seconds, false);
    Load read = load_phase(v, port, cookie, stall_seconds, true);
    {
        // What the terminals made would make "today" a day of many thousand orders at the next
        // size: take it away again.
        auto c = db::lock_conn(v.db);
        c->execute("DELETE FROM orders WHERE id > ?1", (kLastDay + 1) * kIdStride + v.last_template_order);
    }
    // The process is the server: its resident memory after the manager's minute of back-to-back
    // reads (the peak is the highest since the last restart of the count).
    std::printf("  resident memory after the manager's reads %.0f MB (peak %.0f MB)\n", rss_kib("VmRSS:") / 1024.0,
                rss_kib("VmHWM:") / 1024.0);
    print_load("terminals alone", alone);
    print_load("terminals, manager reads", read);
    const bool ok = read.max < 3 * alone.max && read.max < 250;
    std::printf("  slowest terminal request with the manager %.1f ms (target < 3 x %.1f ms and < 250 ms: %s)\n",
                read.max, alone.max, met(ok));
    std::printf("  terminals' p99 alone %.2f ms, with the manager %.2f ms; log peak with the manager %.1f MB"
                " (target < 64 MB: %s)\n",
                alone.p99, read.p99, read.wal_peak_mb, met(read.wal_peak_mb < 64));
    // The log every 100 ms around its peak: its size, what the checkpointer moved in, the
    // readers' snapshots and what the manager was reading (all of it: KORVEL_BENCH_TIMELINE).
    std::printf("  log restarts with the manager: %d in %zu samples; around the peak:\n", read.restarts,
                read.timeline.size());
    bench::WalWatch::print_around_peak(read.timeline);
    if (const char* dir = std::getenv("KORVEL_BENCH_TIMELINE"))
        bench::WalWatch::write_csv(read.timeline, fmt::format("{}/log_{}.csv", dir, title));
}

}  // namespace

int main(int argc, char** argv) {
    platform::bound_heap();  // as the server's own main does
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const double stall_seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
    if (seconds <= 0 || stall_seconds <= 0) {
        std::fprintf(stderr, "usage: bench_history [seconds alone] [seconds with the manager] [keep]\n");
        return 2;
    }
    Venue v;
    v.dir = fs::temp_directory_path() / fmt::format("korvel_history_{}", ::getpid());
    v.prepared = bench::fresh_start(v.dir);
    v.db = v.prepared.state->db;
    v.wal = db::lock_conn(v.db)->query_text("SELECT file FROM pragma_database_list WHERE name = 'main'") + "-wal";

    auto t0 = Clock::now();
    make_template_day(v);
    copy_days(v, 0, 0);
    {
        auto c = db::lock_conn(v.db);
        c->execute("DELETE FROM orders WHERE id <= ?1", v.last_template_order);
    }
    std::printf("template day built in %.1f s (%s)\n", ms_since(t0) / 1000, v.today.c_str());

    http::ServerOptions opts = app::server_options(v.prepared);
    http::Server server(std::move(opts));
    const std::string port = std::to_string(server.start().at(0));
    std::thread runner([&] { server.run(); });
    const std::string cookie = "korvel_biz=" + accounts::protect_cookie_value("korvel_biz", "demo-restoran");

    // The copied days are stored as the first report after a day's end stores the day before.
    auto store_days = [&] {
        auto s0 = Clock::now();
        db::refresh_daily_figures(v.db, db::local_yesterday());
        std::printf("daily figures of the copied days stored in %.1f s\n", ms_since(s0) / 1000);
    };
    measure("0 years", v, port, cookie, seconds, stall_seconds, true);
    t0 = Clock::now();
    copy_days(v, 1, 365);
    std::printf("\none year built in %.1f s\n", ms_since(t0) / 1000);
    store_days();
    measure("1 year", v, port, cookie, seconds, stall_seconds, true);
    t0 = Clock::now();
    copy_days(v, 366, kLastDay);
    std::printf("\nthree years built in %.1f s\n", ms_since(t0) / 1000);
    store_days();
    {
        // What the migration of a three-year file (and a restore of one) costs once.
        auto r0 = Clock::now();
        db::rebuild_daily_figures(*db::lock_conn(v.db), db::local_yesterday());
        std::printf("daily figures of the whole history rebuilt in %.1f s\n", ms_since(r0) / 1000);
    }
    measure("3 years", v, port, cookie, seconds, stall_seconds, true);

    server.stop();
    runner.join();
    if (argc > 3 && std::string(argv[3]) == "keep")
        std::printf("\nvenue kept in %s\n", v.dir.c_str());
    else
        fs::remove_all(v.dir);
    return 0;
}
