// Recording pages of the cloud's events: what each kind stores, what is passed over, how
// overlapping runs stay exactly-once, the bounds, and the page that fails as a whole.
#include "db/cloud_events.hpp"

#include <gtest/gtest.h>

#include "db/outbox.hpp"
#include "memdb.hpp"

using namespace korvel;
using nlohmann::json;
using testdb::exec;
using testdb::fresh_db;
using testdb::scalar_int;
using testdb::scalar_text;

namespace {

// Builds one event with a fixed created_at, so a time the code copies from an event can be
// compared with a literal, as settled_at is below. The total defaults to 0 for kinds whose amounts
// sit in the payload.
json ev(std::int64_t id, const std::string& event_id, const std::string& type, json payload,
        std::int64_t total = 0) {
    return {{"id", id},           {"event_id", event_id},
            {"event_type", type}, {"payload", std::move(payload)},
            {"total_cents", total}, {"created_at", "2026-12-20T10:00:00Z"}};
}

// get_ref passes the array without copying it and throws if the json holds anything but an array.
// The result is the position reached, not a number of recorded events.
std::int64_t record_page(const db::Db& d, const json& events) {
    return db::apply_cloud_events(d, events.get_ref<const json::array_t&>());
}

class CloudEvents : public ::testing::Test {
protected:
    // Initialised before the constructor body, which already needs it; googletest constructs the
    // fixture anew for each test.
    db::Db d = fresh_db();
    CloudEvents() {
        // Orders are emptied because the tests count the whole table. The ids are explicit so that
        // results tell apart: 4 is the fallback as the lowest id, 9 is reached only by the name
        // 'Salon 2'.
        exec(d, "DELETE FROM orders; DELETE FROM tables_rooms;"
                "INSERT INTO tables_rooms (id, name, zone) VALUES (4, 'Bahçe 1', 'Bahçe'), "
                "(9, 'Salon 2', 'Salon');");
    }
    std::int64_t n(const std::string& sql) { return scalar_int(d, sql); }
};

TEST_F(CloudEvents, APageRecordsEachKindOnceAndPassesOverWhatIsNotForIt) {
    std::string own;
    {
        // The inner scope gives the connection back before the later calls on d need it.
        auto c = db::lock_conn(d);
        own = db::queue_outbox_event(*c, db::OutboxEventType::order_closed, json::object(),
                                     "2026-12-20T09:00:00Z");
    }
    // Read from the database so that the line names an item that exists, in contrast to 777777
    // further down.
    const std::int64_t item =
        scalar_int(d, "SELECT id FROM menu_items ORDER BY id LIMIT 1");
    // The payments in "p" add up to the total, 5000 + 2500 + 1000 = 8500, while "m" names Card
    // alone, so the stored method shows which of the two is used.
    json page = json::array({
        ev(11, "e-closed", "order_closed",
           {{"t", "Salon 2"},
            {"m", "Card"},
            {"d", 150},
            {"p", json::array({json::array({"Cash", 5000}), json::array({"Card", 2500}),
                               json::array({"Cash", 1000})})},
            {"i", json::array({json::array({item, 0, 1500}), json::array({item, 2}),
                               json::array({777777, 1, 900})})}},
           8500),
        ev(12, "e-closed", "order_closed", json::object(), 100),   // the same event again
        ev(13, own, "order_closed", json::object(), 100),          // made here
        ev(14, "", "order_closed", json::object(), 100),           // no event id
        ev(15, "e-odd", "table_moved", json::object()),             // unknown kind
        ev(16, "e-case", "Order_Closed", json::object(), 100),     // case matters
        "not an event",
        ev(17, "e-nopay", "order_closed", {{"t", "Nowhere"}}, 4200),
        ev(18, "e-refund", "order_refunded", nullptr, 1200),
        ev(19, "e-shift", "shift_opened", {{"shift_uid", "s-1"}, {"opening_cash_cents", 10000}}),
        ev(20, "e-shift-again", "shift_opened", {{"shift_uid", "s-1"}}),
        ev(21, "e-shift-close", "shift_closed", {{"shift_uid", "s-1"}, {"closing_cash_cents", 12345}}),
        ev(22, "e-tab-empty", "tab_opened", json::object(), 500),   // needs a payload object
        ev(23, "e-tab", "tab_opened",
           {{"tab_uid", "t-1"}, {"customer_name", "AYşE"}, {"table_name", "Bahçe 1"}}, 3000),
        ev(24, "e-settle", "tab_settled", {{"tab_uid", "t-1"}, {"amount_cents", 9999}}),
    });
    // Must exist before the page is recorded. 'ayşe' and 'AYşE' differ only in the ASCII letters
    // a, y and e; the ş is the same in both, so folding ASCII alone is enough to match.
    exec(d, "INSERT INTO customers (name, phone, created_at) VALUES ('ayşe', '', 'x')");
    // 24 is the highest id in the page, although many of its entries store nothing: passed-over
    // events move the position too.
    EXPECT_EQ(record_page(d, page), 24);
    EXPECT_EQ(db::last_cloud_event_id(d), 24);

    // The closed order: on its named table, payment names once each in first-seen order, three
    // payment rows, the line of quantity 0 as 1, the two-entry line and the unknown item left out.
    EXPECT_EQ(n("SELECT COUNT(*) FROM orders WHERE cloud_event_id = 'e-closed'"), 1);
    // 9 comes from the name in "t"; a failed lookup would have given 4.
    EXPECT_EQ(n("SELECT table_id FROM orders WHERE cloud_event_id = 'e-closed'"), 9);
    EXPECT_EQ(scalar_text(d, "SELECT payment_method FROM orders WHERE cloud_event_id = 'e-closed'"),
              "Cash + Card");
    EXPECT_EQ(n("SELECT discount_cents FROM orders WHERE cloud_event_id = 'e-closed'"), 150);
    // The two Cash payments stay separate rows; only the joined method text names Cash once.
    EXPECT_EQ(n("SELECT COUNT(*) FROM order_payments p JOIN orders o ON o.id = p.order_id "
                "WHERE o.cloud_event_id = 'e-closed'"),
              3);
    EXPECT_EQ(n("SELECT SUM(amount_cents) FROM order_payments p JOIN orders o ON o.id = "
                "p.order_id WHERE o.cloud_event_id = 'e-closed'"),
              8500);
    EXPECT_EQ(n("SELECT COUNT(*) FROM order_items i JOIN orders o ON o.id = i.order_id "
                "WHERE o.cloud_event_id = 'e-closed'"),
              1);
    EXPECT_EQ(n("SELECT quantity FROM order_items i JOIN orders o ON o.id = i.order_id "
                "WHERE o.cloud_event_id = 'e-closed'"),
              1);
    // Without payments: one row of the total with the fallback method; an unknown table
    // falls back to the lowest table id.
    EXPECT_EQ(n("SELECT table_id FROM orders WHERE cloud_event_id = 'e-nopay'"), 4);
    EXPECT_EQ(scalar_text(d, "SELECT p.payment_method || ':' || p.amount_cents FROM "
                             "order_payments p JOIN orders o ON o.id = p.order_id WHERE "
                             "o.cloud_event_id = 'e-nopay'"),
              "Cash:4200");
    // A refund needs no payload: with null it still gets its own status and method, and the
    // fallback table.
    EXPECT_EQ(scalar_text(d, "SELECT status || ':' || payment_method || ':' || table_id FROM "
                             "orders WHERE cloud_event_id = 'e-refund'"),
              "refunded:Refund:4");
    // Counted over the whole table, since an event stored by mistake could carry an id not looked
    // for here. The three are e-closed, e-nopay and e-refund.
    EXPECT_EQ(n("SELECT COUNT(*) FROM orders"), 3);

    // Event 20 has an event id of its own, so it is the repeated shift_uid that prevents a second
    // row.
    EXPECT_EQ(n("SELECT COUNT(*) FROM shifts WHERE shift_uid = 's-1'"), 1);
    // The opening cash is still the 10000 of event 19; the second opening, which names no amount,
    // did not reset it.
    EXPECT_EQ(scalar_text(d, "SELECT status || ':' || opening_cash_cents || ':' || "
                             "closing_cash_cents FROM shifts WHERE shift_uid = 's-1'"),
              "closed:10000:12345");
    // The tab: the customer found ignoring ASCII case, overpaid to settled.
    EXPECT_EQ(n("SELECT COUNT(*) FROM customers"), 1);
    EXPECT_EQ(n("SELECT COUNT(*) FROM customer_tabs"), 1);
    // The payment of 9999 is held at the 3000 owed. That amount came from the event's total, as
    // the payload has no amount_cents, and settled_at is the event's own time rather than the time
    // of recording.
    EXPECT_EQ(scalar_text(d, "SELECT status || ':' || amount_cents || ':' || paid_cents || ':' "
                             "|| settled_at FROM customer_tabs WHERE tab_uid = 't-1'"),
              "settled:3000:3000:2026-12-20T10:00:00Z");
}

TEST_F(CloudEvents, OverlappingRunsRecordEveryEventOnce) {
    json page = json::array({
        ev(1, "o-1", "order_closed", json::object(), 2000),
        ev(2, "t-open", "tab_opened", {{"tab_uid", "tab-9"}}, 5000),
        ev(3, "t-pay", "tab_settled", {{"tab_uid", "tab-9"}, {"amount_cents", 1000}}),
        ev(4, "s-close", "shift_closed", {{"shift_uid", "s-7"}, {"closing_cash_cents", 1}}),
    });
    // Two runs that started together both fetched this page after position 0.
    EXPECT_EQ(record_page(d, page), 4);
    // The second run gets the same position back and adds nothing: paid_cents stays 1000 instead
    // of becoming 2000.
    EXPECT_EQ(record_page(d, page), 4);
    EXPECT_EQ(n("SELECT paid_cents FROM customer_tabs WHERE tab_uid = 'tab-9'"), 1000);
    EXPECT_EQ(n("SELECT COUNT(*) FROM orders"), 1);
    // The later page of the slower run still takes what is new to it.
    json later = json::array({ev(3, "t-pay", "tab_settled", {{"tab_uid", "tab-9"}, {"amount_cents", 1000}}),
                              ev(5, "t-pay-2", "tab_settled", {{"tab_uid", "tab-9"}, {"amount_cents", 500}})});
    // Id 3 lies behind position 4 and is skipped, id 5 is new, so the tab goes from 1000 to 1500
    // and not to 2500.
    EXPECT_EQ(record_page(d, later), 5);
    EXPECT_EQ(n("SELECT paid_cents FROM customer_tabs WHERE tab_uid = 'tab-9'"), 1500);
    // A page wholly behind the position reports the position.
    EXPECT_EQ(record_page(d, json::array({ev(2, "x", "order_closed", json::object())})), 5);
}

// The outbox resends by design, so the cloud may hold one event under several of its ids: a
// 40.00 payment of a 100.00 tab resent twice must leave 60.00 owed, in one page or across pages.
TEST_F(CloudEvents, AnEventResentUnderNewCloudIdsIsAppliedOnce) {
    // Shared by cloud ids 3, 4 and 60, which all carry the event id t-pay.
    const json pay = {{"tab_uid", "tab-100"}, {"amount_cents", 4000}};
    const json close = {{"shift_uid", "s-1"}, {"closing_cash_cents", 500}};
    EXPECT_EQ(record_page(d, json::array({ev(1, "o-1", "order_closed", json::object(), 10000),
                                          ev(2, "t-open", "tab_opened", {{"tab_uid", "tab-100"}},
                                             10000),
                                          ev(3, "t-pay", "tab_settled", pay),
                                          ev(4, "t-pay", "tab_settled", pay)})),
              4);
    // Id 60 is ahead of position 4, so the position cannot rule it out; only the remembered event
    // id does.
    EXPECT_EQ(record_page(d, json::array({ev(60, "t-pay", "tab_settled", pay),
                                          ev(61, "s-open", "shift_opened", {{"shift_uid", "s-1"}}),
                                          ev(62, "s-close", "shift_closed", close)})),
              62);
    // The shift's close resent after a local reopen must not close it again.
    exec(d, "UPDATE shifts SET status = 'open', closing_cash_cents = 0 WHERE shift_uid = 's-1'");
    // The position moves on to 70 even though the event changes nothing.
    EXPECT_EQ(record_page(d, json::array({ev(70, "s-close", "shift_closed", close)})), 70);
    EXPECT_EQ(n("SELECT paid_cents FROM customer_tabs WHERE tab_uid = 'tab-100'"), 4000);
    EXPECT_EQ(scalar_text(d, "SELECT status FROM customer_tabs WHERE tab_uid = 'tab-100'"), "open");
    EXPECT_EQ(scalar_text(d, "SELECT status FROM shifts WHERE shift_uid = 's-1'"), "open");
    // Eight events were sent under five distinct event ids: o-1, t-open, t-pay, s-open and
    // s-close.
    EXPECT_EQ(n("SELECT COUNT(*) FROM applied_cloud_events"), 5);
}

TEST_F(CloudEvents, WithoutAnyTableAnOrderIsPassedOverAndThePositionStillMoves) {
    // Removes the fixture's two tables as well, so there is no lowest id left to fall back to.
    exec(d, "DELETE FROM tables_rooms");
    json page = json::array({ev(7, "no-table", "order_closed", {{"t", "Bahçe 1"}}, 100),
                             ev(8, "no-table-r", "order_refunded", nullptr, 100),
                             ev(9, "shift", "shift_opened", {{"shift_uid", "s-2"}})});
    // The shift comes after both orders in the page, so recording it shows that a passed-over
    // order does not end the page.
    EXPECT_EQ(record_page(d, page), 9);
    EXPECT_EQ(n("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(n("SELECT COUNT(*) FROM shifts WHERE shift_uid = 's-2'"), 1);
    EXPECT_EQ(db::last_cloud_event_id(d), 9);
}

TEST_F(CloudEvents, EventsBeyondTheBoundsArePassedOver) {
    json many_lines = json::array();
    for (int i = 0; i < 501; ++i) many_lines.push_back(json::array({1, 1, 100}));
    json many_payments = json::array();
    // 65 payments of 1 match the event's total of 65, leaving their number as the thing that rules
    // the order out.
    for (int i = 0; i < 65; ++i) many_payments.push_back(json::array({"Cash", 1}));
    // The amounts sit one cent beyond the limit, on both sides of zero; the last event sits
    // exactly on it and is accepted.
    json page = json::array({
        ev(1, "big-total", "order_closed", json::object(), 100'000'000'001),
        ev(2, "neg-total", "order_refunded", nullptr, -100'000'000'001),
        ev(3, "lines", "order_closed", {{"i", many_lines}}, 100),
        ev(4, "payments", "order_closed", {{"p", many_payments}}, 65),
        ev(5, "qty", "order_closed", {{"i", json::array({json::array({1, 100'001, 1})})}}, 1),
        ev(6, "pay", "order_closed", {{"p", json::array({json::array({"Cash", 100'000'000'001})})}}, 1),
        ev(7, "tab", "tab_opened", {{"tab_uid", "t"}, {"amount_cents", 100'000'000'001}}),
        ev(8, "ok", "order_closed", json::object(), 100'000'000'000),
    });
    EXPECT_EQ(record_page(d, page), 8);
    // An order with one value out of range is left out entirely, not stored with that value
    // clipped.
    EXPECT_EQ(n("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_EQ(n("SELECT COUNT(*) FROM customer_tabs"), 0);
    EXPECT_EQ(n("SELECT COUNT(*) FROM orders WHERE cloud_event_id = 'ok'"), 1);
}

TEST_F(CloudEvents, OnlyTheFirstFiftyOfAnOverlongPageAreTaken) {
    json page = json::array();
    for (int i = 1; i <= 60; ++i)
        page.push_back(ev(i, "e" + std::to_string(i), "order_refunded", nullptr, 1));
    // Returning 50 and not 60 matters: events 51 to 60 were not taken, and a position of 60 would
    // put them behind it for good.
    EXPECT_EQ(record_page(d, page), 50);
    EXPECT_EQ(n("SELECT COUNT(*) FROM orders"), 50);
}

TEST_F(CloudEvents, AFailingStatementRollsThePageBackAndKeepsThePosition) {
    // An order without payments still writes one payment row of its total, so event 2 fires this
    // trigger. Event 1 comes first so that there is already a stored shift to undo.
    exec(d, "CREATE TRIGGER no_pay BEFORE INSERT ON order_payments "
            "BEGIN SELECT RAISE(ABORT, 'payments refused'); END;");
    json page = json::array({ev(1, "a", "shift_opened", {{"shift_uid", "s-9"}}),
                             ev(2, "b", "order_closed", json::object(), 100)});
    EXPECT_THROW(record_page(d, page), db::DbError);
    // Still the starting position, so the next run is offered both events again.
    EXPECT_EQ(db::last_cloud_event_id(d), 0);
    EXPECT_EQ(n("SELECT COUNT(*) FROM shifts"), 0);
    EXPECT_EQ(n("SELECT COUNT(*) FROM orders"), 0);
    // The rolled-back page forgot its event ids: once the fault is gone it is recorded whole.
    exec(d, "DROP TRIGGER no_pay");
    // Had the event id of the shift survived the rollback, this run would skip it and the shift
    // would be lost.
    EXPECT_EQ(record_page(d, page), 2);
    EXPECT_EQ(n("SELECT COUNT(*) FROM shifts"), 1);
    EXPECT_EQ(n("SELECT COUNT(*) FROM orders"), 1);
}

}  // namespace
