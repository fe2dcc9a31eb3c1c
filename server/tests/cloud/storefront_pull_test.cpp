// The storefront pull against a fake cloud, through POST /api/sync/pull-orders: what each kind
// of entry stores, prints and announces, the acknowledgements, a pull that only acknowledges,
// QR table orders on the table's order, bounds, and two pulls at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/cloud_venue.hpp"
#include "db/menu.hpp"
#include "support/db_probe.hpp"
#include "support/fake_printer.hpp"
#include "support/http_client.hpp"
#include "sync/storefront_pull.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeReply;

constexpr const char* kOrders = "/v1/venues/demo-restoran/storefront/orders";

class StorefrontPull : public CloudVenue {
protected:
    testsupport::FakePrinter kitchen;
    std::shared_ptr<app::EventSubscription> bus = st.events->subscribe();

    StorefrontPull() {
        set_token("demo-restoran", "tok-sf");
        testsupport::sql_exec(st.db,
                              "DELETE FROM order_items; DELETE FROM order_payments; DELETE FROM "
                              "orders; DELETE FROM online_orders; DELETE FROM printers;");
        testsupport::sql_insert(st.db, "INSERT INTO printers (name, role) VALUES (?1, 'Kitchen')",
                                kitchen.address());
    }

    testsupport::HttpResponse pull() {
        return testsupport::http_post_json(
            server.base_url(), "/api/sync/pull-orders", "",
            {testsupport::cookie_header({server.business_cookie("demo-restoran")})});
    }
    void answer(const json& orders) {
        cloud.reply("GET", kOrders, FakeReply::json(200, json({{"orders", orders}}).dump()));
    }
    std::vector<std::string> acks() {
        std::vector<std::string> out;
        for (const auto& r : cloud.requests())
            if (r.method == "POST" && r.path.rfind(std::string(kOrders) + "/", 0) == 0)
                out.push_back(r.path.substr(std::string(kOrders).size() + 1));
        return out;
    }
    std::vector<std::string> messages() { return testsupport::drain_events(*bus); }
    std::int64_t value(const std::string& sql) { return testsupport::sql_value(st.db, sql); }
    std::string text(const std::string& sql) { return testsupport::sql_text(st.db, sql); }
};

TEST_F(StorefrontPull, OrdersAreStoredPrintedAnnouncedAndAcknowledgedOnce) {
    answer(json::array({
        {{"id", 41}, {"order_type", "PickUp"}, {"customer_name", "  Ada  "},
         {"customer_phone", " 0555 "}, {"notes", "  kapıda öde "}, {"status", "PREPARING"},
         {"total_cents", 12550},
         {"items", json::array({{{"name", "Lahmacun"}, {"quantity", 2}, {"unit_price_cents", 4500}, {"station", "Kitchen"}},
                                {{"name", "Ayran"}, {"quantity", 0}, {"unit_price_cents", 1550}, {"station", "Kitchen"}},
                                {{"name", "Künefe"}, {"quantity", 1.5}, {"unit_price_cents", 2000}, {"station", "Kitchen"}},
                                {{"name", "Çay"}, {"station", "Bar"}}})}},
        {{"id", 0}, {"total_cents", 1}},
        {{"id", -3}},
        {{"id", 7.5}},
        {{"order_type", "delivery"}},
        "not an entry",
        {{"id", 42}, {"order_type", "qr_action"}, {"notes", "call_waiter"}},
        {{"id", 43}, {"order_type", "kds_ready"}},
        {{"id", 44}, {"order_type", "takeaway"}, {"status", "preparing"}},
    }));

    auto r = pull();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    auto sent = cloud.requests_to(kOrders);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("X-Korvel-Sync-Token"), "tok-sf");
    EXPECT_EQ(acks(), (std::vector<std::string>{"41/ack", "42/ack", "43/ack", "44/ack"}));
    for (const auto& a : cloud.requests())
        if (a.method == "POST") {
            EXPECT_EQ(a.header("X-Korvel-Sync-Token"), "tok-sf");
            EXPECT_EQ(a.body, "");
        }

    const std::string row41 = " FROM online_orders WHERE external_order_id = '41'";
    EXPECT_EQ(text("SELECT order_type || '|' || customer_name || '|' || customer_phone || '|' || "
                   "note || '|' || status || '|' || payment_method || '|' || subtotal_cents || "
                   "'|' || tax_cents || '|' || total_cents || '|' || external_source" + row41),
              "Pickup|Ada|0555|[Korvel Storefront] kapıda öde|new|Korvel Storefront|12550|0|"
              "12550|korvel_storefront");
    EXPECT_EQ(value("SELECT created_at = updated_at" + row41), 1);
    auto items = json::parse(text("SELECT items_json" + row41));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]["line_total"], "90.00");
    EXPECT_EQ(items[1]["quantity"], 1);
    EXPECT_EQ(items[2]["quantity"], 1);
    EXPECT_EQ(items[3]["unit_price_cents"], 0);
    EXPECT_EQ(items[3]["station"], "Bar");
    EXPECT_EQ(text("SELECT order_type || '|' || status || '|' || items_json || '|' || note || '|' || "
                   "customer_name FROM online_orders WHERE external_order_id = '44'"),
              "Delivery|preparing|[]|[Korvel Storefront]|Müşteri");
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 2);

    const std::int64_t id41 = value("SELECT id" + row41);
    const std::int64_t id44 = value("SELECT id FROM online_orders WHERE external_order_id = '44'");
    EXPECT_EQ(messages(),
              (std::vector<std::string>{
                  json({{"customer_name", "Ada"}, {"order_id", id41}, {"order_type", "Pickup"},
                        {"summary", "2x Lahmacun, 1x Ayran, 1x Künefe"},
                        {"total_formatted", "₺125.50"}, {"type", "online_order"}})
                      .dump(),
                  R"({"action":"call_waiter","table_id":0,"table_name":"Masa 0","type":"qr_action"})",
                  json({{"customer_name", "Müşteri"}, {"order_id", id44}, {"order_type", "Delivery"},
                        {"summary", ""}, {"total_formatted", "₺0.00"}, {"type", "online_order"}})
                      .dump()}));
    auto jobs = kitchen.wait_for(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_NE(jobs[0].find("Lahmacun"), std::string::npos);

    // The acknowledgements were lost: the cloud offers the same entries again. The orders are
    // only acknowledged; the table request is announced again.
    pull();
    EXPECT_EQ(acks().size(), 8u);
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 2);
    EXPECT_EQ(messages(), (std::vector<std::string>{R"({"action":"call_waiter","table_id":0,"table_name":"Masa 0","type":"qr_action"})"}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(kitchen.received().size(), 1u);
}

TEST_F(StorefrontPull, QrTableOrdersGoOntoTheTablesOrderAndToTheKitchen) {
    const std::int64_t table = testsupport::sql_insert(
        st.db, "INSERT INTO tables_rooms (name, zone) VALUES ('Bahçe 3', 'Bahçe')");
    const std::int64_t kofte = testsupport::sql_insert(
        st.db, "INSERT INTO menu_items (name, category, price_cents, station) VALUES "
               "('Kofte', 'Ana', 1200, 'Kitchen')");
    testsupport::sql_insert(st.db, "INSERT INTO menu_items (name, category, price_cents) VALUES "
                                   "('Altın Tabak', 'Ana', 1000000000000000)");
    db::invalidate_menu_cache(st.db);
    cloud.reply("POST", "/v1/venues/demo-restoran/kds/sync", FakeReply::json(200, "{}"));
    answer(json::array({
        {{"id", 51}, {"order_type", "qr_table"}, {"table_id", table}, {"table_name", " "},
         {"customer_name", "Misafir"}, {"notes", " az acılı "}, {"total_cents", 3000},
         {"items", json::array({{{"name", "KOFTE"}, {"quantity", 2}, {"unit_price_cents", 1200}},
                                {{"menu_item_id", 999999}, {"name", "Kofte"}, {"quantity", 1}},
                                {{"name", "Altın Tabak"}, {"quantity", 1}}})}},
        {{"id", 52}, {"order_type", "qr_table"}, {"table_id", 987654}, {"total_cents", 500},
         {"items", json::array({{{"name", "Kofte"}, {"station", "Kitchen"}}})}},
    }));
    pull();

    EXPECT_EQ(acks(), (std::vector<std::string>{"51/ack", "52/ack"}));
    // Only the item found by name (ASCII case ignored) is on the table; the one naming an
    // unknown id and the one past the largest amount stay in the online order alone.
    EXPECT_EQ(text("SELECT o.status || '|' || i.menu_item_id || '|' || i.quantity FROM orders o "
                   "JOIN order_items i ON i.order_id = o.id WHERE o.table_id = " +
                   std::to_string(table)),
              "kitchen|" + std::to_string(kofte) + "|2");
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_items"), 1);
    EXPECT_NE(text("SELECT item_note FROM order_items").find("az acılı"), std::string::npos);
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 2);
    // The kitchen's copy goes to the cloud from the background (a hang guard).
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (cloud.requests_to("/v1/venues/demo-restoran/kds/sync").empty() &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(cloud.requests_to("/v1/venues/demo-restoran/kds/sync").size(), 1u);

    auto got = messages();
    ASSERT_EQ(got.size(), 2u);
    auto qr = json::parse(got[0]);
    EXPECT_EQ(qr["type"], "qr_order");
    EXPECT_EQ(qr["table_id"], table);
    EXPECT_EQ(qr["table_name"], "Bahçe 3");
    EXPECT_EQ(qr["summary"], "2x KOFTE, 1x Kofte, 1x Altın Tabak");
    EXPECT_EQ(qr["total_formatted"], "₺30.00");
    // What did not reach the table's order is shown to staff, not dropped.
    EXPECT_EQ(qr["refused"], json::array({{{"error", "This item is not on the menu"}, {"item", "1x Kofte"}},
                                          {{"error", "The line or order total is out of range"},
                                           {"item", "1x Altın Tabak"}}}));
    // A table this venue does not have: an ordinary storefront order, printed.
    EXPECT_EQ(json::parse(got[1])["type"], "online_order");
    auto jobs = kitchen.wait_for(2);
    ASSERT_EQ(jobs.size(), 2u);
    const std::string both = jobs[0] + jobs[1];
    EXPECT_NE(both.find("KITCHEN TICKET"), std::string::npos);
    EXPECT_NE(both.find("Server: QR Men"), std::string::npos);  // in the printer's code page
    EXPECT_NE(both.find("=== ONLINE DELIVERY [KITCHEN]"), std::string::npos);

    // A second QR order for the table while its food is in the kitchen: the kitchen gets the
    // new dish alone, as an addition.
    answer(json::array({{{"id", 53}, {"order_type", "qr_table"}, {"table_id", table},
                         {"items", json::array({{{"name", "Kofte"}, {"quantity", 1}}})}}}));
    pull();
    jobs = kitchen.wait_for(3);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_NE(jobs[2].find("+++ EK S\x98PAR\x98\x9E +++"), std::string::npos);  // Turkish venue
    EXPECT_NE(jobs[2].find("\n+1x Kofte\n"), std::string::npos);
    EXPECT_EQ(jobs[2].find("2x"), std::string::npos);
}

TEST_F(StorefrontPull, EntriesBeyondTheBoundsAndUnusableAnswersChangeNothing) {
    json many = json::array();
    for (int i = 0; i < 201; ++i) many.push_back({{"name", "x"}});
    answer(json::array({
        {{"id", 61}, {"items", many}},
        {{"id", 62}, {"items", json::array({{{"name", "x"}, {"unit_price_cents", -5}}})}},
        {{"id", 63}, {"items", json::array({{{"name", "x"}, {"quantity", 10'001}}})}},
        {{"id", 64}, {"total_cents", 100'000'000'001}},
        {{"id", 65}, {"total_cents", 100}},
    }));
    pull();
    // Refused, but acknowledged: left in the cloud they would head every later pull.
    EXPECT_EQ(acks(), (std::vector<std::string>{"61/ack", "62/ack", "63/ack", "64/ack", "65/ack"}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 1);
    EXPECT_NE(log_text().find("Storefront entry 61 of demo-restoran refused and acknowledged: "
                              "too many items"),
              std::string::npos);

    for (auto reply : {FakeReply::json(500, R"({"orders":[{"id":70}]})"),
                       FakeReply::json(200, R"({"orders":{"id":71}})"),
                       FakeReply::text(200, "text/plain", "orders"), FakeReply::dropped()}) {
        cloud.reset();
        cloud.reply("GET", kOrders, reply);
        EXPECT_EQ(pull().body, R"({"ok":true})");
        EXPECT_TRUE(acks().empty());
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 1);
}

// A refused entry is gone from the cloud once acknowledged: staff are told of it, with the
// reason, once, also when a cloud that lost the acknowledgement offers it again.
TEST_F(StorefrontPull, ARefusedEntryIsShownToStaffWithItsReasonOnce) {
    json lines = json::array();
    for (int i = 0; i < 500; ++i) lines.push_back({{"name", "Simit"}, {"quantity", 1}});
    answer(json::array({{{"id", 90}, {"customer_name", " Ayşe "}, {"customer_phone", "0555"},
                         {"items", lines}}}));
    messages();
    pull();
    pull();
    std::vector<json> refused;
    for (const auto& m : messages()) {
        json j = json::parse(m, nullptr, false);
        if (j.is_object() && j.value("type", "") == "online_order_refused") refused.push_back(j);
    }
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["reason"], "too many items");
    EXPECT_EQ(refused[0]["customer_name"], "Ayşe");
    EXPECT_EQ(refused[0]["entry_id"], 90);
    EXPECT_EQ(refused[0]["summary"], "1x Simit, 1x Simit, 1x Simit");
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 0);
}

// A hundred refused entries ahead of a real order, from a cloud that keeps offering them: each
// is refused once with one warning, and the order behind them is imported at the next pull.
TEST_F(StorefrontPull, RefusedEntriesNeverKeepALaterOrderOut) {
    json orders = json::array();
    for (int id = 1; id <= 100; ++id) orders.push_back({{"id", id}, {"total_cents", -1}});
    orders.push_back({{"id", 500}, {"customer_name", "Misafir"}, {"total_cents", 4500}});
    answer(orders);
    pull();
    EXPECT_EQ(acks().size(), 100u);
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 0);  // behind the pull's 100 places
    pull();
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders WHERE external_order_id = '500'"), 1);
    EXPECT_EQ(acks().size(), 101u);
    EXPECT_EQ(acks().back(), "500/ack");
    pull();
    const std::string log = log_text();
    std::size_t warnings = 0;
    for (auto at = log.find("refused and acknowledged"); at != std::string::npos;
         at = log.find("refused and acknowledged", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 100u);
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 1);
}

TEST_F(StorefrontPull, TwoPullsAtOnceStoreAnOrderOnce) {
    auto slow = FakeReply::json(200, json({{"orders", json::array({{{"id", 81}, {"total_cents", 900}}})}}).dump());
    slow.delay = 300ms;
    cloud.reply("GET", kOrders, slow);
    std::thread other([&] { pull(); });
    pull();
    other.join();
    // One pull at a time: the one asked for while the first ran follows it.
    ASSERT_TRUE(eventually([&] { return acks().size() == 2; }));
    EXPECT_EQ(cloud.requests_to(kOrders).size(), 2u);
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders WHERE external_order_id = '81'"), 1);
    EXPECT_EQ(acks(), (std::vector<std::string>{"81/ack", "81/ack"}));
    auto got = messages();
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](const std::string& m) { return m.find("online_order") != std::string::npos; }),
              1);
}

// Acknowledgements that hang: the pages' polls of one business share one pull, which stops at
// its deadline, while the server goes on answering other pages.
TEST_F(StorefrontPull, PullsOfOneBusinessAreOneAtATimeAndStopAtTheirDeadline) {
    sync::set_storefront_pull_deadline(4500ms);
    json orders = json::array();
    for (int id = 1; id <= 5; ++id) {
        orders.push_back({{"id", id}, {"customer_name", "Misafir"}, {"total_cents", 1000 * id}});
        const std::string ack = std::string(kOrders) + "/" + std::to_string(id) + "/ack";
        FakeReply stalled = FakeReply::json(200, "{}");
        stalled.delay = 3000ms;
        if (id <= 2) cloud.reply("POST", ack, stalled);
        cloud.reply("POST", ack, FakeReply::json(200, "{}"));
    }
    answer(orders);

    constexpr int kCallers = 40;
    std::vector<std::chrono::milliseconds> took(kCallers);
    std::vector<std::string> answers(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            const auto t = std::chrono::steady_clock::now();
            auto r = pull();
            answers[i] = std::to_string(r.status) + " " + r.body;
            took[i] = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - t);
        });
    }
    ASSERT_TRUE(eventually([&] { return !acks().empty(); }));
    const auto t0 = std::chrono::steady_clock::now();
    auto page = testsupport::http_get(
        server.base_url(), "/support",
        {testsupport::cookie_header({server.business_cookie("demo-restoran")})});
    EXPECT_EQ(page.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);  // alone a few ms
    for (auto& t : callers) t.join();

    for (const auto& a : answers) EXPECT_EQ(a, R"(200 {"ok":true})");
    std::sort(took.begin(), took.end());
    // All but the one that pulled answered at once (alone a few ms; waiting for the puller is
    // its two stalled acknowledgements, 6 s); the puller within a hang guard.
    EXPECT_LT(took[kCallers - 2], 2500ms);
    EXPECT_LT(took[kCallers - 1], 60s);
    EXPECT_EQ(cloud.requests_to(kOrders).size(), 1u);  // cut short: no second pull follows
    EXPECT_EQ(acks(), (std::vector<std::string>{"1/ack", "2/ack"}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 2);
    EXPECT_NE(log_text().find("WARN korvel_pos::sync: Storefront pull of demo-restoran stopped "
                              "at its deadline; 3 of 5 entries left for the next pull"),
              std::string::npos)
        << log_text();

    // The next pull takes the rest; the two imported before are only acknowledged.
    sync::set_storefront_pull_deadline(sync::kStorefrontPullDeadline);
    pull();
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 5);
    EXPECT_EQ(acks().size(), 7u);
}

TEST_F(StorefrontPull, TheOnlineTerminalsPullAnswersTheListWithTheNewOrder) {
    answer(json::array({{{"id", 91}, {"customer_name", "Can"}, {"total_cents", 4200},
                         {"items", json::array({{{"name", "Pide"}, {"station", "Kitchen"},
                                                 {"unit_price_cents", 4200}}})}}}));
    auto r = testsupport::http_post_json(
        server.base_url(), "/api/online/pull-storefront", "",
        {testsupport::cookie_header({server.business_cookie("demo-restoran")})});
    ASSERT_EQ(r.status, 200);
    auto doc = json::parse(r.body);
    ASSERT_EQ(doc["orders"].size(), 1u);
    EXPECT_EQ(doc["orders"][0]["customer_name"], "Can");
    EXPECT_EQ(doc["orders"][0]["total_display"], "42.00");
    EXPECT_EQ(doc["orders"][0]["payment_method"], "Korvel Storefront");
    EXPECT_EQ(acks(), (std::vector<std::string>{"91/ack"}));
    EXPECT_EQ(kitchen.wait_for(1).size(), 1u);
}

TEST_F(StorefrontPull, WithoutAUsableTokenNothingIsAsked) {
    st.sync.online->store(false);  // the gate admits a business without a token only offline
    for (const char* token : {"", "   "}) {
        set_token("demo-restoran", token);
        auto r = pull();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, R"({"ok":true})");
    }
    EXPECT_TRUE(cloud.requests().empty());
    // Without a business session the gate refuses.
    EXPECT_EQ(testsupport::http_post_json(server.base_url(), "/api/sync/pull-orders", "").status,
              401);
}

}  // namespace
}  // namespace korvel::testing
