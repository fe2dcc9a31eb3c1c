// The LAN kitchen display API and the kitchen display's ready post, over HTTP.
#include "online_venue.hpp"

namespace korvel::online_test {
namespace {

// Puts orders straight into the database and reads their status back from there, so a test can
// compare what the API answers with what was really stored.
class Kitchen : public OnlineVenue {
protected:
    // An order of table "Teras 1" in the given status with one line.
    std::int64_t order(const std::string& status) {
        // The table and the menu item have fixed ids and order() may run several times in one
        // test, so later calls must skip the rows that the first one added.
        exec("INSERT OR IGNORE INTO tables_rooms (id, name, zone, seats) VALUES (900, 'Teras 1', 'Hall', 4);"
             "INSERT OR IGNORE INTO menu_items (id, name, category, price_cents, station) "
             "  VALUES (990001, 'Köfte', 'Ana', 12000, 'Kitchen')");
        std::int64_t id = insert(
            "INSERT INTO orders (table_id, status, server_name, note, created_at, updated_at) "
            "VALUES (900, ?1, 'Mert', 'Acil', '2026-01-05T09:00:00Z', '2026-01-05T09:00:00Z')",
            status);
        insert("INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, "
            "quantity) VALUES (?1, 990001, 'Köfte', 12000, 2)",
            id);
        return id;
    }
    std::string status_of(std::int64_t id) { return text("SELECT status FROM orders WHERE id = ?1", id); }
};

TEST_F(Kitchen, TicketsListTheKitchenOrdersWithoutASession) {
    auto r = testsupport::http_get(url(), "/api/kds/tickets");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, R"({"ok":true,"tickets":[]})");

    std::int64_t id = order("kitchen");
    // Only orders in status "kitchen" are tickets; this ready one must not show up in the count
    // below.
    order("ready");
    r = testsupport::http_get(url(), "/api/kds/tickets");
    auto doc = nlohmann::json::parse(r.body);
    // Stops the test on a wrong count, because the checks below index the first ticket.
    ASSERT_EQ(doc["tickets"].size(), 1u);
    EXPECT_EQ(doc["tickets"][0]["order_id"], id);
    EXPECT_EQ(doc["tickets"][0]["table_name"], "Teras 1");
    EXPECT_EQ(doc["tickets"][0]["note"], "Acil");
    EXPECT_EQ(doc["tickets"][0]["items"][0]["name"], "Köfte");
    EXPECT_EQ(doc["tickets"][0]["items"][0]["quantity"], 2);
}

TEST_F(Kitchen, PreflightsAnswerTheirFixedHeaders) {
    // The last path has no numeric id and still gets 204, though a POST to such a path is answered
    // 404: a preflight does not depend on the id.
    struct Case {
        std::string path, methods;
    } cases[] = {{"/api/kds/tickets", "GET, OPTIONS"},
                 {"/api/kds/12/ready", "POST, OPTIONS"},
                 {"/api/kds/not-a-number/ready", "POST, OPTIONS"}};
    for (const Case& c : cases) {
        auto r = testsupport::http_request(url(), "OPTIONS", c.path);
        EXPECT_EQ(r.status, 204) << c.path;
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*") << c.path;
        EXPECT_EQ(r.header("Access-Control-Allow-Methods"), c.methods) << c.path;
        EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type") << c.path;
        EXPECT_EQ(r.body, "") << c.path;
    }
}

TEST_F(Kitchen, LanReadyAnnouncesOnlyTheChange) {
    std::int64_t id = order("kitchen");
    std::string path = "/api/kds/" + std::to_string(id) + "/ready";
    auto r = testsupport::http_request(url(), "POST", path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(status_of(id), "ready");
    // events() also empties the bus, so the later check of three messages counts only the three
    // posts after this one.
    EXPECT_EQ(events(), std::vector<std::string>{
                            R"({"order_id":)" + std::to_string(id) +
                            R"(,"table_id":900,"table_name":"Teras 1","type":"kitchen_ready"})"});

    // Again, and for an order that never was in the kitchen: same answer, plain message.
    std::int64_t closed = order("closed");
    // A repeated ready, a closed order and an unknown id all get 200, so a display that posts
    // twice sees no error.
    for (const std::string& p : {path, "/api/kds/" + std::to_string(closed) + "/ready",
                                 std::string("/api/kds/999999/ready")}) {
        r = testsupport::http_request(url(), "POST", p);
        EXPECT_EQ(r.status, 200) << p;
        EXPECT_EQ(r.body, R"({"ok":true})") << p;
    }
    // Without a change the message is the bare word, with no order or table in it; the full JSON
    // goes out only when the status moves.
    EXPECT_EQ(events(), (std::vector<std::string>{"kitchen_ready", "kitchen_ready", "kitchen_ready"}));
    // The post moves an order out of "kitchen" only; a closed order is not reopened as ready.
    EXPECT_EQ(status_of(closed), "closed");

    EXPECT_EQ(testsupport::http_request(url(), "POST", "/api/kds/x/ready").status, 404);
}

// The ready post needs no session, so one device could flood it: each address is paced,
// a refusal does nothing (no change, no message) and still carries the open cross-origin
// header; another display goes on.
TEST_F(Kitchen, ReadyFloodFromOneAddressIsPaced) {
    // The fixture turns pacing off, so it is put back here. The clock returned stands still until
    // the test moves it, which keeps the counts independent of how fast the loop runs.
    auto t = paced(*server->state().kds_ready_pacer, app::PostPacer::kitchen_ready());
    auto ready = [&](const std::string& from, std::int64_t id) {
        return testsupport::http_request_from(from, url(), "POST",
                                              "/api/kds/" + std::to_string(id) + "/ready");
    };
    int ok = 0;
    HttpResponse refused;
    for (int i = 0; i < 200; ++i) {
        // No order has this id, yet each accepted post still uses up the address's allowance and
        // sends a message, so pacing can be counted without fixtures.
        auto r = ready("127.0.0.41", 999999);
        if (r.status == 200) ++ok;
        else refused = r;
    }
    // With the clock standing still nothing is regained: 20 of the 200 posts pass and 180 are
    // refused.
    EXPECT_EQ(ok, 20);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(refused.header("Retry-After"), "2");
    EXPECT_EQ(refused.body,
              R"({"error":"Too many requests from this device. Please wait 2 seconds and try again."})");
    // One message for each accepted post and none for a refused one. Reading them also empties the
    // bus for the check after the next refusal.
    EXPECT_EQ(events().size(), 20u);

    std::int64_t id = order("kitchen");
    // This time the order really is in the kitchen, so a refusal that still did its work would
    // show in the status or on the bus.
    EXPECT_EQ(ready("127.0.0.41", id).status, 429);
    EXPECT_EQ(status_of(id), "kitchen");
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(ready("127.0.0.42", id).status, 200) << "another display";
    EXPECT_EQ(status_of(id), "ready");
    *t += std::chrono::seconds(2);
    // Two seconds, the wait named in Retry-After, are enough for one more post. The order is
    // already ready, which is answered 200 as well.
    EXPECT_EQ(ready("127.0.0.41", id).status, 200);
}

// Readies from a hundred displays, each within its own pace, hold nothing back from another
// display: there is no bound of all addresses together for a flood to fill.
TEST_F(Kitchen, AReadyFromAFreshAddressPassesDuringAFloodFromAHundred) {
    // The returned clock is not kept here, but the pacer's own function holds it. Time stands
    // still, so no allowance comes back during the 200 posts.
    paced(*server->state().kds_ready_pacer, app::PostPacer::kitchen_ready());
    int ok = 0;
    // Two posts from each of 100 addresses stay far below the 20 that one address may send at
    // once.
    for (int a = 0; a < 100; ++a)
        for (int i = 0; i < 2; ++i)
            ok += testsupport::http_request_from("127.0.1." + std::to_string(a + 1), url(), "POST",
                                                 "/api/kds/999999/ready")
                      .status == 200;
    EXPECT_EQ(ok, 200);
    std::int64_t id = order("kitchen");
    events();
    EXPECT_EQ(testsupport::http_request_from("127.0.2.1", url(), "POST",
                                             "/api/kds/" + std::to_string(id) + "/ready")
                  .status,
              200);
    EXPECT_EQ(status_of(id), "ready");
}

TEST_F(Kitchen, ReadyPostOfThePageNeedsTheKitchenRight) {
    // The flags are pos, online, kds, reports and settings in that order, so none of these three
    // has the kitchen right.
    staff("Kasa", true, false, false, false, false);
    staff("Paket", false, true, false, false, false);
    staff("Hiç", false, false, false, false, false);
    std::int64_t id = order("kitchen");
    std::string path = "/kds/" + std::to_string(id) + "/ready";
    // A refusal is a redirect, not an error status: who may only use online orders lands on
    // /online, the other two on the start page.
    for (auto [who, target] : {std::pair{"Kasa", "/"}, {"Paket", "/online"}, {"Hiç", "/"}}) {
        auto r = testsupport::http_request(url(), "POST", path, "", session(who));
        EXPECT_EQ(r.status, 303) << who;
        EXPECT_EQ(r.header("Location"), target) << who;
    }
    EXPECT_EQ(status_of(id), "kitchen");
    EXPECT_TRUE(events().empty());

    // Without a staff name the session carries only the business cookie, and this post is let
    // through.
    auto r = testsupport::http_request(url(), "POST", path, "", session());
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/kds");
    EXPECT_EQ(status_of(id), "ready");
    ASSERT_EQ(events().size(), 1u);

    // The module switched off refuses even a manager.
    exec("UPDATE pos_settings SET kds_enabled = 0");
    // The update goes past the server's settings cache; without this the server could go on using
    // the old value.
    db::invalidate_settings_cache(db);
    r = testsupport::http_request(url(), "POST", path, "", session());
    EXPECT_EQ(r.header("Location"), "/");
    // The fixture's constructor does not reset this switch and the server is shared by the whole
    // suite, so a zero left here would reach later tests.
    exec("UPDATE pos_settings SET kds_enabled = 1");
    db::invalidate_settings_cache(db);
}

}  // namespace
}  // namespace korvel::online_test
