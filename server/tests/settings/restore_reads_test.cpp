// The long reads (the reports page, the sales export, the backup download) and the cash
// register after a backup restore, in file and in web mode, and with more than one business:
// what they show is what the restore brought, never an earlier state or another business.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>
#include <fstream>
#include <sstream>

#include "accounts/registry.hpp"
#include "db/money.hpp"
#include "db/order_payment.hpp"
#include "db/orders.hpp"
#include "db/read_snapshot.hpp"
#include "db/settings.hpp"
#include "db/shifts.hpp"
#include "settings/settings_venue.hpp"
#include "util/time.hpp"

namespace korvel::testing {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One cash order of `qty` of the first priced item on the first table, taken by `server_name`;
// its total.
std::int64_t cash_order(const db::Db& db, std::int64_t qty, const std::string& server_name) {
    const std::int64_t table = testsupport::sql_value(db, "SELECT MIN(id) FROM tables_rooms");
    const std::int64_t item = testsupport::sql_value(db, "SELECT MIN(id) FROM menu_items WHERE price_cents > 0");
    testsupport::sql_exec(db, "UPDATE menu_items SET stock_qty = -1");
    db::add_order_item(db, table, item, qty, {}, std::nullopt, server_name);
    EXPECT_TRUE(db::record_payment(db, table, "Cash", std::nullopt, db::load_settings(db).tax_rate_percent,
                                   util::now_local_rfc3339()));
    return testsupport::sql_value(db, "SELECT total_cents FROM orders WHERE id = (SELECT MAX(id) FROM orders)");
}

// A plain connection to the server on loopback, for sending and reading at a chosen pace.
class Paced {
public:
    explicit Paced(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Paced() { ::close(fd_); }
    Paced(const Paced&) = delete;
    Paced& operator=(const Paced&) = delete;

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // At most `most` bytes, waiting up to `timeout_ms` for them; empty at the end or the timeout.
    std::string read_some(std::size_t most, int timeout_ms = 10000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return {};
        std::string out(most, '\0');
        const ssize_t n = ::recv(fd_, out.data(), most, 0);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }
    std::string read_all(int timeout_ms = 20000) {
        std::string out;
        for (std::string part; !(part = read_some(65536, timeout_ms)).empty();) out += part;
        return out;
    }

private:
    int fd_;
};

class RestoreReads : public SettingsVenue {
protected:
    std::string snapshot(const std::string& change = "") {
        const fs::path file = tmp.path / "snap.db";
        fs::remove(file);
        exec("VACUUM INTO '" + file.string() + "'");
        if (!change.empty()) db::Connection(file.string(), SQLITE_OPEN_READWRITE).exec(change);
        std::string bytes = slurp(file);
        fs::remove(file);
        return bytes;
    }
    testsupport::HttpResponse restore(const std::string& bytes) {
        return testsupport::http_request(server.base_url(), "POST", "/settings/backup/restore", bytes,
                                         {cookies(""), {"Content-Type", "application/octet-stream"}});
    }
    // The four reads, each answered 200.
    struct Reads {
        std::string reports, register_page, csv, zip;
    };
    Reads read_all() {
        Reads r;
        for (auto [target, out] : {std::pair{"/reports", &r.reports}, {"/cash-register", &r.register_page},
                                   {"/reports/export.csv", &r.csv}, {"/settings/backup/download", &r.zip}}) {
            auto page = get(target);
            EXPECT_EQ(page.status, 200) << target << ": " << page.body.substr(0, 200);
            *out = page.body;
        }
        return r;
    }
};

TEST_F(RestoreReads, EveryLongReadShowsTheRestoredDataAfterTheRestore) {
    db::open_shift(db, "Kasa", 10000);
    const std::int64_t kept = cash_order(db, 1, "Yedekteki");
    const std::string backup = snapshot();
    const std::int64_t later = cash_order(db, 7, "Sonradan");
    const std::string both_cash = db::format_cents(10000 + kept + later);
    const std::string kept_cash = db::format_cents(10000 + kept);

    // Read twice, so that the read connections are in use and back in the pool; one more stays
    // open with its snapshot through the restore.
    read_all();
    Reads before = read_all();
    EXPECT_NE(before.register_page.find(both_cash), std::string::npos);
    for (const std::string* body : {&before.reports, &before.csv, &before.zip})
        EXPECT_NE(body->find("Sonradan"), std::string::npos) << body->substr(0, 300);
    db::Db held = db::reading_db_snapshot(db);
    EXPECT_EQ(testsupport::sql_value(held, "SELECT COUNT(*) FROM orders"), 2);

    auto r = restore(backup);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(testsupport::sql_value(held, "SELECT COUNT(*) FROM orders"), 2);  // its own snapshot
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Reads after = read_all();
        EXPECT_NE(after.register_page.find(kept_cash), std::string::npos);
        EXPECT_EQ(after.register_page.find(both_cash), std::string::npos);
        for (const std::string* body : {&after.reports, &after.register_page, &after.csv, &after.zip})
            EXPECT_EQ(body->find("Sonradan"), std::string::npos) << body->substr(0, 300);
        for (const std::string* body : {&after.csv, &after.zip})
            EXPECT_NE(body->find("Yedekteki"), std::string::npos) << body->substr(0, 300);
        held = db::Db{};  // the second round runs with the held connection back in the pool
    }
    EXPECT_EQ(testsupport::sql_value(db::reading_db(db), "SELECT COUNT(*) FROM orders"), 1);
}

TEST_F(RestoreReads, ABackupFromBeforeTheReportIndexesAndTheStockColumnGetsThem) {
    cash_order(db, 2, "Eski");
    read_all();
    const std::string backup = snapshot(
        "ALTER TABLE order_items DROP COLUMN stock_taken;"
        "DROP INDEX idx_orders_status_day; DROP INDEX idx_payments_method_time;"
        "DROP INDEX idx_order_items_report; DROP INDEX idx_cash_movements_shift;");
    auto r = restore(backup);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(value("SELECT COUNT(*) FROM pragma_table_info('order_items') WHERE name = 'stock_taken'"), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                    "('idx_orders_status_day', 'idx_payments_method_time', 'idx_order_items_report', "
                    "'idx_cash_movements_shift')"),
              4);
    // The read connections see the new column and indexes, and the reads go on answering.
    EXPECT_EQ(testsupport::sql_value(db::reading_db(db), "SELECT COUNT(*) FROM pragma_table_info('order_items') "
                                                         "WHERE name = 'stock_taken'"),
              1);
    Reads after = read_all();
    EXPECT_NE(after.csv.find("Eski"), std::string::npos);
}

// A large restore upload at the pace of a LAN (5 MiB/s, longer than the idle limit as a whole)
// is read whole and restored; the idle limit and the whole-read allowance are for stalled
// bodies, not for large ones that keep arriving.
TEST_F(RestoreReads, AFortyMegabyteRestoreAtLanPaceIsAccepted) {
    const std::string backup = snapshot(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30500) "
        "INSERT INTO customers (name, address, created_at) SELECT 'Müşteri ' || i, hex(randomblob(512)), 't' "
        "FROM n; VACUUM;");
    ASSERT_GT(backup.size(), 40u * 1024 * 1024);
    ASSERT_LT(backup.size(), 44u * 1024 * 1024);
    Paced upload(server.port());
    const auto [cookie_name, cookie_value] = cookies("");
    ASSERT_TRUE(upload.send("POST /settings/backup/restore HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie_name + ": " +
                            cookie_value + "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                            std::to_string(backup.size()) + "\r\nConnection: close\r\n\r\n"));
    // A terminal's view meanwhile: the longest wait for the business's connection.
    std::atomic<bool> done{false};
    std::atomic<long long> longest_wait_ms{0};
    std::thread terminal([&] {
        while (!done) {
            const auto asked = std::chrono::steady_clock::now();
            { auto held = db::lock_conn(db); }
            const long long waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - asked)
                                         .count();
            if (waited > longest_wait_ms) longest_wait_ms = waited;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    constexpr std::size_t kPiece = 64 * 1024;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < backup.size(); at += kPiece) {
        ASSERT_TRUE(upload.send(std::string_view(backup).substr(at, kPiece)))
            << "cut at " << at << ": " << upload.read_all(1000).substr(0, 300);
        // 5 MiB/s: 80 pieces a second.
        std::this_thread::sleep_until(start + std::chrono::microseconds(12500) * (at / kPiece + 1));
    }
    const std::string answer = upload.read_all(60000);
    done = true;
    terminal.join();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 300);
    EXPECT_NE(answer.find(R"({"ok":true})"), std::string::npos);
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers WHERE name = 'Müşteri 30500'"), 1);
    // The copy into the live file holds the terminals off while it copies (10,000 pages in
    // steps of 100, about 0.15 s), not while the upload is staged and checked. A hang guard:
    // how long the copy takes is the machine's figure, not the test's.
    std::cout << "longest wait of a terminal during the restore: " << longest_wait_ms.load()
              << " ms\n";
    EXPECT_LT(longest_wait_ms.load(), 5000);
}

// The export of a long history to a reader that stops for longer than any of the server's
// timers, then reads on slowly, arrives whole: an answer has no time limit of its own.
TEST_F(RestoreReads, TheExportOfALongHistoryReachesASlowReaderWhole) {
    cash_order(db, 2, "Uzun Geçmiş");
    const std::string columns = text("SELECT group_concat(name, ', ') FROM pragma_table_info('orders') "
                                     "WHERE name NOT IN ('id', 'cloud_event_id')");
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
         "INSERT INTO orders (" + columns + ") SELECT " + columns + " FROM orders, n");
    const std::int64_t rows = value("SELECT COUNT(*) FROM orders WHERE status IN ('closed', 'refunded')");
    ASSERT_GT(rows, 30000);

    Paced reader(server.port());
    const auto [cookie_name, cookie_value] = cookies("");
    ASSERT_TRUE(reader.send("GET /reports/export.csv HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie_name + ": " +
                            cookie_value + "\r\nAccept-Encoding: identity\r\n\r\n"));
    std::string got = reader.read_some(4096);
    ASSERT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got.substr(0, 300);
    std::this_thread::sleep_for(std::chrono::seconds(11));
    for (std::string part; !(part = reader.read_some(16 * 1024)).empty();) {
        got += part;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The last chunk ends the answer, and every order is in it.
    EXPECT_EQ(got.substr(got.size() - 5), "0\r\n\r\n");
    std::size_t found = 0;
    for (std::size_t at = 0; (at = got.find("\"Uzun Geçmiş\"", at)) != std::string::npos; ++at) ++found;
    EXPECT_EQ(static_cast<std::int64_t>(found), rows);
}

// Each business reads its own file: the second business's reports, export and backup never
// show the first one's orders, and the other way round.
TEST_F(RestoreReads, TheReadsOfOneBusinessNeverTouchAnothersFile) {
    server.state().accounts.slot->conn.exec(
        "INSERT INTO businesses (name, slug, email, password, db_path, created_at) VALUES "
        "('İkinci', 'ikinci', 'i@x.test', '', 'ikinci.db', 't')");
    db::Db second =
        accounts::open_business_db(server.state().business_dbs, server.data_dir(), "ikinci", "ikinci.db");
    ASSERT_TRUE(second.readers);
    cash_order(db, 1, "Birinci Garson");
    cash_order(second, 1, "İkinci Garson");
    const auto other = testsupport::cookie_header({server.business_cookie("ikinci")});
    for (int round = 0; round < 2; ++round) {
        for (const char* target : {"/reports", "/reports/export.csv", "/settings/backup/download"}) {
            SCOPED_TRACE(target);
            auto mine = get(target);
            auto theirs = testsupport::http_get(server.base_url(), target, {other});
            ASSERT_EQ(mine.status, 200);
            ASSERT_EQ(theirs.status, 200);
            EXPECT_NE(mine.body.find("Birinci Garson"), std::string::npos);
            EXPECT_EQ(mine.body.find("İkinci Garson"), std::string::npos);
            EXPECT_NE(theirs.body.find("İkinci Garson"), std::string::npos);
            EXPECT_EQ(theirs.body.find("Birinci Garson"), std::string::npos);
        }
    }
    EXPECT_EQ(testsupport::sql_value(db::reading_db(second), "SELECT COUNT(*) FROM orders WHERE server_name = "
                                                             "'Birinci Garson'"),
              0);
}

// In web mode every database is in memory: the long reads run on the request connection.
TEST(WebModeReads, ReportsExportAndBackupAnswerFromTheMemoryDatabase) {
    testsupport::TempDir tmp{"korvel_web_reads"};
    testsupport::TestServer server{
        testsupport::TestServerOptions{{{"TMPDIR", tmp.path.string()}, {"KORVEL_APP_MODE", "web"}}}};
    const auto cookies = testsupport::cookie_header({server.business_cookie("demo-restoran")});
    db::Db db = accounts::open_business_db(server.state().business_dbs, server.data_dir(), "demo-restoran",
                                           ":memory:");
    EXPECT_FALSE(db.readers);
    cash_order(db, 3, "Web Garson");
    for (const char* target : {"/reports", "/reports/export.csv", "/settings/backup/download", "/cash-register"}) {
        SCOPED_TRACE(target);
        auto r = testsupport::http_get(server.base_url(), target, {cookies});
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
        if (std::string(target) != "/cash-register") {
            EXPECT_NE(r.body.find("Web Garson"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace korvel::testing
