// The korvel-pos binary killed with SIGKILL while several terminals pay: after a restart every
// payment that was answered 200 is stored with its order's state and its outbox event, and no
// order is left half-written.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "accounts/cookies.hpp"
#include "db/db.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"

namespace korvel::posmoney {
namespace {

namespace ts = korvel::testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the server as a separate process from seeding to recovery. The test fills a database,
// starts the binary on it and lets client threads pay, each noting its answers in a map guarded by
// one mutex. The main thread kills the process mid-run, joins the clients and starts the server
// again on the same data folder. It then checks the noted answers against the stored rows, and
// after that each order left in the database. Six clients with 40 tables each and three payments a
// table make 720 payments.
constexpr int kClients = 6;
constexpr int kTablesPerClient = 40;

// What the client saw for one table, so a lower bound on what must be stored. It is filled under
// the mutex and read without it once the clients have been joined.
struct Answered {
    std::int64_t order_id = 0;
    bool closed = false;
    int payments = 0;  // payments answered 200 that recorded money
};

// Runs the copy of korvel-pos in `base`, so that its logs stay in the test's folder.
std::unique_ptr<ts::ChildProcess> start_server(const fs::path& base, const fs::path& data_dir, int port) {
    ts::ChildOptions opts;
    opts.program = base / "korvel-pos";
    opts.cwd = data_dir;
    opts.env = ts::minimal_env();
    opts.env["KORVEL_DATA_DIR"] = data_dir.string();
    opts.env["KORVEL_BIND"] = fmt::format("127.0.0.1:{}", port);
    opts.env["KORVEL_SYNC_API_URL"] = "";
    auto child = std::make_unique<ts::ChildProcess>(opts);
    // Callers may send requests as soon as this returns. A server that isn't listening within 20 s
    // ends the test with the child's own error output.
    if (!ts::wait_for_port(port, 20s)) throw std::runtime_error("korvel-pos did not listen: " + child->errors());
    return child;
}

std::int64_t field_int(const std::string& body, const std::string& key) {
    // The pattern is the key plus two quotes and a colon, hence the 3 below: for order_id it is 11
    // characters long and the number starts right after it. A missing key gives -1, and a value
    // that is no number makes stoll throw.
    auto at = body.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    return std::stoll(body.substr(at + key.size() + 3));
}

TEST(CrashSafety, EveryAnsweredPaymentSurvivesAKillAndNothingIsHalfWritten) {
    ts::TempDir dir("korvel_crash");
    fs::path data = dir.path / "data";
    fs::create_directories(data);
    fs::copy_file(KORVEL_BINARY_DIR "/server/korvel-pos", dir.path / "korvel-pos");
    // The server reads the same key file, so our cookies are its cookies.
    accounts::install_cookie_key(accounts::load_or_create_cookie_key(data));

    std::vector<std::int64_t> tables;
    {
        // This handle lives only in the block, so the fixtures are written and the handle is gone
        // before the server opens the file.
        db::Db d = db::open_database((data / "korvel.db").string());
        auto c = db::lock_conn(d);
        c->exec("DELETE FROM order_items; DELETE FROM order_payments; DELETE FROM orders; DELETE FROM tables_rooms;");
        c->execute("INSERT INTO menu_items (name, category, price_cents) VALUES ('Tea', 'Drinks', 450)");
        std::int64_t tea = c->last_insert_rowid();
        for (int i = 0; i < kClients * kTablesPerClient; ++i) {
            c->execute("INSERT INTO tables_rooms (name, zone, seats) VALUES (?1, 'Salon', 2)", fmt::format("T{}", i));
            std::int64_t t = c->last_insert_rowid();
            tables.push_back(t);
            // Three teas at 450 are 1350, and 10 % tax adds 135: each order is due 1485 cents. The
            // three payments below split that into 250, 100 and 1135.
            c->execute("INSERT INTO orders (table_id, created_at, updated_at) VALUES (?1, 'x', 'x')", t);
            c->execute("INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, quantity) "
                       "VALUES (?1, ?2, 'Tea', 450, 3)",
                       c->last_insert_rowid(), tea);
        }
    }

    int port = ts::free_port();
    auto server = start_server(dir.path, data, port);
    std::string base = fmt::format("http://127.0.0.1:{}", port);
    ts::HeaderList session{ts::cookie_header({{"korvel_biz", accounts::protect_cookie_value("korvel_biz", "demo-restoran")}})};

    std::mutex mu;
    std::map<std::int64_t, Answered> answered;  // by table
    std::atomic<int> oks{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < kClients; ++k) {
        clients.emplace_back([&, k] {
            try {
                for (int i = 0; i < kTablesPerClient; ++i) {
                    // Client k owns a slice of its own, client 2 the indexes 80 to 119. No table
                    // is shared, so its answers arrive in the order the payments were sent.
                    std::int64_t t = tables[k * kTablesPerClient + i];
                    std::string path = fmt::format("/api/orders/{}/pay", t);
                    // A partial payment, an open-account one with its tab, then the rest.
                    for (const char* body : {R"({"payment_method":"Cash","amount":2.5})",
                                             R"({"payment_method":"Açık Hesap","amount":1,"customer_name":"Ece"})",
                                             R"({"payment_method":"Card"})"}) {
                        auto r = ts::http_post_json(base, path, body, session);
                        // Any other answer ends this client. The catch below must take it, since
                        // an exception leaving a thread would terminate the whole test process.
                        if (r.status != 200) throw std::runtime_error(r.body);
                        std::lock_guard lk(mu);
                        Answered& a = answered[t];
                        a.order_id = field_int(r.body, "order_id");
                        a.closed = r.body.find(R"("closed":true)") != std::string::npos;
                        ++a.payments;
                        ++oks;
                    }
                }
            } catch (const std::exception&) {
                // The server went away under us: what was answered before is what counts.
            }
        });
    }
    // The time limit keeps a server that stops answering from hanging the loop; the count check
    // after the join then reports it.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (oks < 150 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    // SIGKILL can't be caught, so no shutdown code of the server runs. Its exit is awaited before
    // the port and the database are used again.
    server->signal(SIGKILL);
    ASSERT_TRUE(server->wait_exit(5s).has_value());
    for (auto& c : clients) c.join();
    ASSERT_GE(oks.load(), 150) << "the run ended before the kill";
    std::printf("killed after %d answered payments\n", oks.load());
    // With all 720 answered, no payment could have been interrupted and the test would prove
    // nothing.
    ASSERT_LT(oks.load(), kClients * kTablesPerClient * 3) << "the kill came after the last payment";

    // The database opens again behind a restarted server.
    server = start_server(dir.path, data, port);
    EXPECT_EQ(ts::http_get(base, "/api/payments/recent", session).status, 200);

    db::Db d = db::open_database((data / "korvel.db").string());
    auto c = db::lock_conn(d);
    for (const auto& [table, a] : answered) {
        SCOPED_TRACE(fmt::format("table {} order {}", table, a.order_id));
        std::int64_t rows = c->query_int64("SELECT COUNT(*) FROM order_payments WHERE order_id = ?1", a.order_id);
        // More rows than answers are allowed: a payment may have been stored just before the kill,
        // with its answer never reaching the client.
        EXPECT_GE(rows, a.payments);
        if (a.closed) {
            EXPECT_EQ(c->query_text("SELECT status FROM orders WHERE id = ?1", a.order_id), "closed");
            EXPECT_EQ(c->query_int64("SELECT total_cents FROM orders WHERE id = ?1", a.order_id), 1485);
        }
        // The second answered payment is the one on the open account, so from two on the tab must
        // exist. It stays at 100 cents, as the closing card payment adds nothing to it.
        if (a.payments >= 2) {
            EXPECT_EQ(c->query_int64("SELECT COUNT(*) FROM customer_tabs WHERE order_id = ?1 AND amount_cents = 100",
                                     a.order_id),
                      1);
        }
    }
    // Whatever was in flight at the kill: an order is closed exactly when its payments cover
    // its total and its close event is queued; every tab has its event.
    auto st = c->prepare("SELECT id, status, total_cents FROM orders");
    int closed = 0;
    while (st.step()) {
        std::int64_t id = st.int64(0);
        std::string status = st.text(1);
        std::int64_t paid = c->query_int64("SELECT COALESCE(SUM(amount_cents), 0) FROM order_payments WHERE order_id = ?1", id);
        // The comma after the id keeps order 12 from matching the event of order 120.
        std::int64_t events = c->query_int64(
            "SELECT COUNT(*) FROM sync_outbox WHERE event_type = 'order_closed' AND payload_json LIKE ?1",
            fmt::format(R"(%"o":{},%)", id));
        SCOPED_TRACE(fmt::format("order {} {} paid {}", id, status, paid));
        if (status == "closed") {
            ++closed;
            EXPECT_EQ(paid, st.int64(2));
            EXPECT_EQ(events, 1);
        } else {
            EXPECT_EQ(status, "open");
            // An open order has at most the first two payments, 350 cents. The fixture stores no
            // total, so the worked-out 1485 is the bound.
            EXPECT_LT(paid, 1485);
            EXPECT_EQ(events, 0);
        }
        std::int64_t tabs = c->query_int64("SELECT COUNT(*) FROM customer_tabs WHERE order_id = ?1", id);
        std::int64_t tab_events = c->query_int64(
            "SELECT COUNT(*) FROM sync_outbox o JOIN customer_tabs t ON o.payload_json LIKE '%' || t.tab_uid || '%' "
            "WHERE o.event_type = 'tab_opened' AND t.order_id = ?1", id);
        EXPECT_EQ(tab_events, tabs);
    }
    // Keeps the closed branch from passing unused. Each client has at most one unfinished table
    // with two answers, so 150 answers mean at least (150 - 12) / 3 = 46 closed orders.
    EXPECT_GT(closed, 0);
}

}  // namespace
}  // namespace korvel::posmoney
