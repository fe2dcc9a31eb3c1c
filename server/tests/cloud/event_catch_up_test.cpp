// The event catch-up against a fake cloud: page after page from the stored position, where a
// run ends, and two runs at once recording every event once.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/cloud_venue.hpp"
#include "db/cloud_events.hpp"
#include "db/shifts.hpp"
#include "support/db_probe.hpp"
#include "sync/event_catch_up.hpp"
#include "util/time.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeReply;

// Each test queues replies on the fake cloud, calls run(), and then checks what is left behind:
// the requests the cloud received, the rows and stored position in the database, and the
// "sync_updated" messages on the bus. Replies have to be queued before run(), because the checks
// follow as soon as it returns. The fixture empties the order tables and sets the position to 0
// first, so expected counts and query strings are absolute values.
constexpr const char* kEvents = "/v1/venues/demo-restoran/events";

// The two arguments play separate roles: id moves the stored position, while event_id ends up in
// orders.cloud_event_id and identifies the recorded event.
json refund(std::int64_t id, const std::string& event_id) {
    return {{"id", id}, {"event_id", event_id}, {"event_type", "order_refunded"},
            {"total_cents", 100}, {"created_at", "2026-12-20T10:00:00Z"}};
}

class EventCatchUp : public CloudVenue {
protected:
    // Subscribing in the member initializer puts the subscription in place before a test body can
    // start a run, so no message is missed.
    std::shared_ptr<app::EventSubscription> bus = st.events->subscribe();

    EventCatchUp() {
        // customer_tabs rows carry an order_id, so they go before the orders they point at.
        testsupport::sql_exec(st.db, "DELETE FROM order_payments; DELETE FROM customer_tabs;"
                                     "DELETE FROM orders; UPDATE pos_settings SET "
                                     "last_cloud_event_id = 0;");
    }
    // has_more is a json value rather than a bool so that a test can also send the wrong type,
    // such as the string "true".
    void page(const json& events, const json& has_more = false) {
        cloud.reply("GET", kEvents,
                    FakeReply::json(200, json({{"events", events}, {"has_more", has_more}}).dump()));
    }
    void run(const std::string& token = "tok-c") {
        sync::catch_up_cloud_events(sync::cloud_http_client(), cloud.base_url(), "demo-restoran",
                                    token, st.db, st.events);
    }
    std::vector<std::string> queries() {
        std::vector<std::string> out;
        for (const auto& r : cloud.requests_to(kEvents)) out.push_back(r.query);
        return out;
    }
    // Reading drains the subscription, so each call counts just the messages since the previous
    // one.
    std::size_t updates() {
        auto m = testsupport::drain_events(*bus);
        return static_cast<std::size_t>(std::count(m.begin(), m.end(), "sync_updated"));
    }
    std::int64_t value(const std::string& sql) { return testsupport::sql_value(st.db, sql); }
};

TEST_F(EventCatchUp, PagesFollowOneAnotherFromTheStoredPosition) {
    testsupport::sql_exec(st.db, "UPDATE pos_settings SET last_cloud_event_id = 10");
    // Event 13 has an unknown type and no event_id. It creates no order but still moves the
    // position, which is why the second query asks after 13 and not after 12.
    page(json::array({refund(11, "a"), refund(12, "b"), {{"id", 13}, {"event_type", "noise"}}}),
         true);
    page(json::array({refund(14, "c")}), "true");  // not the JSON true: the run ends here
    run();
    EXPECT_EQ(queries(), (std::vector<std::string>{"after_id=10&limit=50", "after_id=13&limit=50"}));
    for (const auto& r : cloud.requests_to(kEvents)) EXPECT_EQ(r.header("X-Korvel-Sync-Token"), "tok-c");
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders"), 3);
    EXPECT_EQ(db::last_cloud_event_id(st.db), 14);
    // Three refunds on two pages give two messages: one for each page, not one for each event.
    EXPECT_EQ(updates(), 2u);
}

TEST_F(EventCatchUp, ARunEndsWithoutProgressOrWithoutAUsablePage) {
    struct Case {
        const char* name;
        FakeReply reply;
    };
    // The dropped answer comes first: on a reused connection curl would ask once more.
    const Case cases[] = {
        {"dropped", FakeReply::dropped()},
        {"empty page", FakeReply::json(200, R"({"events":[],"has_more":true})")},
        {"no events", FakeReply::json(200, R"({"has_more":true})")},
        {"refused", FakeReply::json(500, R"({"events":[{"id":1,"event_id":"x","event_type":"order_refunded"}]})")},
        {"not json", FakeReply::text(200, "text/html", "<html>")},
        // More promised, but nothing beyond the position: no endless loop.
        {"no progress", FakeReply::json(200, json({{"events", json::array({refund(0, "z")})},
                                                   {"has_more", true}}).dump())},
    };
    // The cases share one database and its position 0; only the fake cloud is reset, so that the
    // request count starts afresh. The "refused" body holds a well-formed event with id 1, so a
    // run that ignored the 500 status would show up in the position checked after the loop.
    for (const auto& c : cases) {
        cloud.reset();
        cloud.reply("GET", kEvents, c.reply);
        run();
        EXPECT_EQ(cloud.requests_to(kEvents).size(), 1u) << c.name;
        EXPECT_EQ(updates(), 0u) << c.name;
    }
    EXPECT_EQ(db::last_cloud_event_id(st.db), 0);
}

TEST_F(EventCatchUp, TwoRunsAtOnceRecordEveryEventOnce) {
    // The order takes the lowest existing table id instead of assuming one. The tab starts with
    // 5000 cents owed and nothing paid.
    testsupport::sql_exec(st.db, "INSERT INTO customers (id, name, created_at) VALUES (900, 'Ada', 'x');"
                                 "INSERT INTO orders (id, table_id, created_at, updated_at) SELECT "
                                 "900, MIN(id), 'x', 'x' FROM tables_rooms;"
                                 "INSERT INTO customer_tabs (tab_uid, customer_id, order_id, "
                                 "amount_cents, created_at) VALUES ('tab-1', 900, 900, 5000, 'x');");
    auto slow = FakeReply::json(
        200, json({{"events", json::array({refund(1, "r-1"),
                                           {{"id", 2}, {"event_id", "pay-1"}, {"event_type", "tab_settled"},
                                            {"payload", {{"tab_uid", "tab-1"}, {"amount_cents", 2000}}}}})},
                   {"has_more", false}}).dump());
    // The delay keeps the first answer back long enough for both runs to ask from position 0.
    // Without it one run could finish first, and the other would ask after 2.
    slow.delay = 300ms;
    cloud.reply("GET", kEvents, slow);
    std::thread other([&] { run(); });
    run();
    // The other thread uses the fixture's database and cloud by reference, so it must end before
    // the checks read them.
    other.join();
    EXPECT_EQ(queries(), (std::vector<std::string>{"after_id=0&limit=50", "after_id=0&limit=50"}));
    // Applying the settlement twice would give 4000.
    EXPECT_EQ(value("SELECT paid_cents FROM customer_tabs WHERE tab_uid = 'tab-1'"), 2000);
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE cloud_event_id = 'r-1'"), 1);
    EXPECT_EQ(db::last_cloud_event_id(st.db), 2);
}

// Another till's open shift and cash sale reach this installation: they are in the reports'
// lists, never in this till's drawer, and closing here closes only the shift opened here.
TEST_F(EventCatchUp, AnotherTillsShiftAndCashStayOutOfThisDrawer) {
    testsupport::sql_exec(st.db, "DELETE FROM cash_movements; DELETE FROM shifts; DELETE FROM sync_outbox;");
    db::open_shift(st.db, "Burak", 10000);
    // Taken after the local shift was opened, so the other till's sale falls within that shift's
    // time and cannot be left out of the drawer by its date alone.
    const std::string now = util::now_local_rfc3339();
    page(json::array({
        {{"id", 1}, {"event_id", "other-open"}, {"event_type", "shift_opened"}, {"created_at", now},
         {"payload", {{"shift_uid", "till-2"}, {"opened_by", "Deniz"}, {"opening_cash_cents", 10000}, {"opened_at", now}}}},
        {{"id", 2}, {"event_id", "other-sale"}, {"event_type", "order_closed"}, {"total_cents", 47000},
         {"created_at", now}, {"payload", {{"t", "Masa 1"}, {"m", "Cash"}, {"p", json::array({json::array({"Cash", 47000})})}}}},
        {{"id", 3}, {"event_id", "below-zero"}, {"event_type", "order_closed"}, {"total_cents", -100},
         {"created_at", now}, {"payload", {{"m", "Cash"}}}},
        {{"id", 4}, {"event_id", "refund-below-zero"}, {"event_type", "order_refunded"}, {"total_cents", -100},
         {"created_at", now}},
    }));
    run();
    // Fatal on purpose: the checks for absent rows and an unchanged drawer would also pass if the
    // page had never been processed. Position 4 also shows that the two negative totals are passed
    // over without holding up the run.
    ASSERT_EQ(db::last_cloud_event_id(st.db), 4);
    EXPECT_EQ(value("SELECT COUNT(*) FROM shifts WHERE status = 'open'"), 2);
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE cloud_event_id = 'other-sale'"), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE total_cents < 0"), 0);

    auto drawer = db::current_shift_summary(st.db);
    ASSERT_TRUE(drawer);
    EXPECT_EQ(drawer->opened_by, "Burak");
    EXPECT_EQ(drawer->cash_sales_display, "0.00");
    // The opening 10000 cents alone; with the other till's 47000 counted in, this would read
    // 570.00.
    EXPECT_EQ(drawer->expected_display, "100.00");

    db::close_shift(st.db, 10000);
    EXPECT_EQ(testsupport::sql_text(st.db, "SELECT status FROM shifts WHERE shift_uid = 'till-2'"), "open");
    // The other till's shift is still open in the table here, yet it does not count as this till's
    // current shift.
    EXPECT_FALSE(db::current_shift_summary(st.db));
    EXPECT_EQ(value("SELECT COUNT(*) FROM sync_outbox WHERE payload_json LIKE '%till-2%'"), 0);

    // A close of the other till closes it, and no close from elsewhere touches a shift opened here.
    const std::string here = testsupport::sql_text(st.db, "SELECT shift_uid FROM shifts WHERE opened_by = 'Burak'");
    // Reopened directly in the table, so that event 6 meets an open local shift; on a closed one
    // the last check could not tell whether the event had been applied.
    testsupport::sql_exec(st.db, "UPDATE shifts SET status = 'open' WHERE opened_by = 'Burak'");
    // The ids continue beyond the stored position 4, so both events are new to this run.
    page(json::array({
        {{"id", 5}, {"event_id", "other-close"}, {"event_type", "shift_closed"}, {"created_at", now},
         {"payload", {{"shift_uid", "till-2"}, {"closing_cash_cents", 57000}}}},
        {{"id", 6}, {"event_id", "forged-close"}, {"event_type", "shift_closed"}, {"created_at", now},
         {"payload", {{"shift_uid", here}, {"closing_cash_cents", 1}}}},
    }));
    run();
    EXPECT_EQ(testsupport::sql_text(st.db, "SELECT status FROM shifts WHERE shift_uid = 'till-2'"), "closed");
    EXPECT_EQ(testsupport::sql_text(st.db, "SELECT status FROM shifts WHERE opened_by = 'Burak'"), "open");
}

}  // namespace
}  // namespace korvel::testing
