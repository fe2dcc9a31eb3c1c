// The kitchen display push: the request it sends, and the pushes that kitchen changes start.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "cloud/cloud_venue.hpp"
#include "support/http_client.hpp"
#include "support/process_memory.hpp"
#include "sync/cloud_http.hpp"
#include "sync/kds_push.hpp"
#include "sync/lan_kds_push.hpp"
#include "sync/storefront_pull.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeReply;

const std::string kPath = "/v1/venues/demo-restoran/kds/sync";

class KdsPush : public CloudVenue {
protected:
    KdsPush() {
        db::lock_conn(st.db)->exec(
            "DELETE FROM order_payments; DELETE FROM order_items; DELETE FROM orders;"
            "DELETE FROM tables_rooms; DELETE FROM printers;");
    }
    std::int64_t insert(const std::string& sql) {
        auto c = db::lock_conn(st.db);
        c->exec(sql);
        return c->last_insert_rowid();
    }
    // A table with an open order of one line; returns the table id, `order` gets the order's.
    std::int64_t table_with_order(const std::string& name, std::int64_t& order) {
        std::int64_t t = insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('" + name +
                                "', 'Hall', 4)");
        std::int64_t item = insert(
            "INSERT INTO menu_items (name, category, price_cents, stock_qty) "
            "VALUES ('Soup', 'Food', 500, -1)");
        order = insert(
            "INSERT INTO orders (table_id, status, server_name, created_at, updated_at) VALUES (" +
            std::to_string(t) + ", 'open', 'Mert', '2026-01-05T09:00:00Z', '2026-01-05T09:00:00Z')");
        insert("INSERT INTO order_items (order_id, menu_item_id, name_snapshot, options_text, "
               "unit_price_cents, quantity) VALUES (" +
               std::to_string(order) + ", " + std::to_string(item) + ", 'Soup', '', 500, 2)");
        return t;
    }
    int send_kitchen(std::int64_t table) {
        return testsupport::http_post_json(
                   server.base_url(), "/api/orders/" + std::to_string(table) + "/send-kitchen", "",
                   {testsupport::cookie_header({server.business_cookie("demo-restoran")})})
            .status;
    }
    std::vector<std::int64_t> pushed_orders(size_t index) {
        std::vector<std::int64_t> out;
        auto body = nlohmann::json::parse(cloud.requests_to(kPath).at(index).body);
        for (const auto& t : body.at("tickets")) out.push_back(t.at("order_id"));
        return out;
    }
};

TEST_F(KdsPush, SendsTheWholeKitchenWithTheTokenAndReportsOnlyA2xxAsSuccess) {
    const auto& client = sync::cloud_http_client();
    cloud.reply("POST", kPath, FakeReply::json(200, "{}"));
    EXPECT_TRUE(sync::push_kds_state(client, cloud.base_url(), "demo-restoran", "tok", st.db));
    auto sent = cloud.requests_to(kPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"tickets":[]})");
    EXPECT_EQ(sent[0].header("X-Korvel-Sync-Token"), "tok");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");

    // Refused before any request: blank token or slug, a base that is no URL, a header value
    // that would break the request.
    EXPECT_FALSE(sync::push_kds_state(client, cloud.base_url(), "demo-restoran", "  ", st.db));
    EXPECT_FALSE(sync::push_kds_state(client, cloud.base_url(), " ", "tok", st.db));
    EXPECT_FALSE(sync::push_kds_state(client, app::kCloudOffLabel, "demo-restoran", "tok", st.db));
    EXPECT_FALSE(
        sync::push_kds_state(client, cloud.base_url(), "demo-restoran", "tok\r\nX-A: 1", st.db));
    EXPECT_EQ(cloud.requests().size(), 1u);

    cloud.reset();
    cloud.reply("POST", kPath, FakeReply::json(500, "{}"));
    EXPECT_FALSE(sync::push_kds_state(client, cloud.base_url(), "demo-restoran", "tok", st.db));
}

TEST_F(KdsPush, EachKitchenSendPushesTheCompleteListAndATokenlessBusinessNone) {
    set_token("demo-restoran", "tok");
    cloud.reply("POST", kPath, FakeReply::json(200, "{}"));
    std::int64_t o1 = 0, o2 = 0, o3 = 0;
    std::int64_t t1 = table_with_order("T1", o1);
    std::int64_t t2 = table_with_order("T2", o2);

    EXPECT_EQ(send_kitchen(t1), 200);
    ASSERT_TRUE(eventually([&] { return cloud.requests_to(kPath).size() == 1; }));
    EXPECT_EQ(pushed_orders(0), std::vector<std::int64_t>{o1});
    EXPECT_EQ(send_kitchen(t2), 200);
    ASSERT_TRUE(eventually([&] { return cloud.requests_to(kPath).size() == 2; }));
    EXPECT_EQ(pushed_orders(1), (std::vector<std::int64_t>{o1, o2}));

    // An order that left the kitchen is not in the next list.
    db::lock_conn(st.db)->exec("UPDATE orders SET status = 'closed' WHERE id = " +
                               std::to_string(o1));
    EXPECT_TRUE(sync::push_kds_state(sync::cloud_http_client(), cloud.base_url(),
                                     "demo-restoran", "tok", st.db));
    EXPECT_EQ(pushed_orders(2), std::vector<std::int64_t>{o2});

    set_token("demo-restoran", "");
    st.sync.online->store(false);  // else the gate sends a tokenless business to sign in
    std::int64_t t3 = table_with_order("T3", o3);
    EXPECT_EQ(send_kitchen(t3), 200);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(cloud.requests_to(kPath).size(), 3u);
}

TEST_F(KdsPush, AnUnreadableKitchenOrACloudThatIsOffSendsNothing) {
    set_token("demo-restoran", "tok");
    cloud.reply("POST", kPath, FakeReply::json(200, "{}"));
    std::int64_t order = 0;
    std::int64_t table = table_with_order("T1", order);

    // An empty list would clear the cloud's kitchen screens while the orders still cook.
    db::lock_conn(st.db)->exec("ALTER TABLE orders RENAME TO orders_away");
    EXPECT_FALSE(sync::push_kds_state(sync::cloud_http_client(), cloud.base_url(),
                                      "demo-restoran", "tok", st.db));
    db::lock_conn(st.db)->exec("ALTER TABLE orders_away RENAME TO orders");
    EXPECT_TRUE(cloud.requests().empty());

    // The enabled flag decides, not the URL text.
    st.sync.enabled = false;
    EXPECT_EQ(send_kitchen(table), 200);
    std::this_thread::sleep_for(300ms);
    st.sync.enabled = true;
    EXPECT_TRUE(cloud.requests().empty());
    EXPECT_EQ(all_logs().find("kds/sync"), std::string::npos);
}

// A flood of kitchen changes (the LAN ready route needs no session) behind a kitchen sync that
// hangs: the pushes of the business coalesce into one on the network and one waiting, each
// with the whole list, and a storefront pull asked for meanwhile is still made at once.
TEST_F(KdsPush, AFloodBehindAHangingKitchenSyncCoalescesAndNeverHoldsUpStorefrontOrders) {
    set_token("demo-restoran", "tok");
    FakeReply hang = FakeReply::json(200, "{}");
    hang.delay = 5000ms;  // inside the client's 6 s, far past what the pull needs
    cloud.reply("POST", kPath, hang);
    const std::string orders = "/v1/venues/demo-restoran/storefront/orders";
    FakeReply slow_empty = FakeReply::json(200, R"({"orders":[]})");
    slow_empty.delay = 300ms;
    cloud.reply("GET", orders, slow_empty);
    cloud.reply("GET", orders, FakeReply::json(200, R"({"orders":[{"id":9,"total_cents":700}]})"));
    cloud.reply("POST", orders + "/9/ack", FakeReply::json(200, "{}"));
    std::int64_t order = 0;
    table_with_order("T1", order);
    db::lock_conn(st.db)->exec("UPDATE orders SET status = 'kitchen'");

    const long rss_before = testsupport::peak_rss_mib();
    for (int i = 0; i < 50'000; ++i)
        sync::spawn_lan_kds_push(cloud.base_url(), "demo-restoran", "tok", st.db);
    ASSERT_TRUE(eventually([&] { return cloud.requests_to(kPath).size() == 1; }));

    // A pull, and one asked for while it runs: the second follows on a thread of its own.
    auto pull = [&] {
        return sync::pull_storefront_orders(sync::cloud_http_client(), cloud.base_url(),
                                            "demo-restoran", "tok", st.db, st.events);
    };
    std::thread first(pull);
    ASSERT_TRUE(eventually([&] { return cloud.requests_to(orders).size() == 1; }));
    EXPECT_FALSE(pull());
    first.join();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] {
        auto c = db::lock_conn(st.db);
        return c->query_int64(
                   "SELECT COUNT(*) FROM online_orders WHERE external_order_id = '9'") == 1;
    }, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);  // alone 0.1 s; the push hangs on
    EXPECT_EQ(cloud.requests_to(kPath).size(), 1u);  // the first push still hangs

    // The one waiting push follows with the whole list; nothing else is left queued.
    ASSERT_TRUE(eventually([&] { return cloud.requests_to(kPath).size() == 2; }, 20s));
    EXPECT_EQ(pushed_orders(1), std::vector<std::int64_t>{order});
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(cloud.requests_to(kPath).size(), 2u);
    EXPECT_LT(testsupport::peak_rss_mib() - rss_before, 20);
}

TEST_F(KdsPush, AnEndlessOrInflatingAnswerFailsThePushInLittleMemory) {
    for (auto hostile : {FakeReply::endless(200), FakeReply::gzip_zeros(200, 3ull << 30)}) {
        cloud.reset();
        cloud.reply("POST", kPath, hostile);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(sync::push_kds_state(sync::cloud_http_client(), cloud.base_url(),
                                          "demo-restoran", "tok", st.db));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // a hang guard: alone 0.1 s
    }
    EXPECT_LT(testsupport::peak_rss_mib(), 100);
}

}  // namespace
}  // namespace korvel::testing
