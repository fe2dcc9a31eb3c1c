/*
 * Checks the life of a cash drawer shift: opening and closing it, the outbox event written with
 * each change, and the sums shown for the open shift and the list of recent ones. The tests drive
 * the shift functions against a fresh database and then read the tables directly, so stored rows
 * and returned values are both covered. Rows that the functions would not write themselves, such
 * as other tills' shifts, old timestamps or text amounts, are inserted with plain SQL. Amounts are
 * integer cents in the tables and two-decimal texts in the summaries.
 */
#include "db/shifts.hpp"

#include <gtest/gtest.h>

#include "db/money.hpp"
#include "db/order_payment.hpp"
#include "db/outbox.hpp"
#include "memdb.hpp"

using namespace korvel;
using namespace korvel::db;
using testdb::exec;
using testdb::fresh_db;
using testdb::scalar_int;
using testdb::scalar_text;

namespace {

// Owns copies of the column texts, so rows stay usable after the statement and the connection lock
// are gone.
struct OutboxRow {
    std::string event_id, event_type, payload, created_at;
};

// Returns the events in the order they were written, so rows[0] is the oldest and later indexes
// follow the calls a test made. The lock is held only until the function returns.
std::vector<OutboxRow> outbox_rows(const Db& db) {
    auto conn = lock_conn(db);
    auto st = conn->prepare(
        "SELECT event_id, event_type, payload_json, created_at FROM sync_outbox ORDER BY id");
    std::vector<OutboxRow> out;
    while (st.step()) out.push_back({st.text(0), st.text(1), st.text(2), st.text(3)});
    return out;
}

TEST(Shifts, OpenWritesShiftAndByteExactEvent) {
    // Pairs what the caller passes with what must be stored: the name is trimmed at both ends, a
    // name of spaces only becomes empty, and negative cash is stored as 0 rather than refused.
    struct Case {
        const char* given_name;
        std::int64_t given_cash;
        const char* stored_name;
        std::int64_t stored_cash;
    } cases[] = {
        {"Şule", 15000, "Şule", 15000},
        {"  Ali Veli \t", 100, "Ali Veli", 100},
        {"   ", -500, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given_name);
        Db db = fresh_db();
        open_shift(db, c.given_name, c.given_cash);
        auto conn = lock_conn(db);
        auto st = conn->prepare(
            "SELECT shift_uid, opened_by, opening_cash_cents, status, opened_at, "
            "closing_cash_cents, closed_at FROM shifts");
        ASSERT_TRUE(st.step());
        // Both texts are copied out here because the expected event is built from them after the
        // statement has been replaced.
        std::string uid = st.text(0), opened_at = st.text(4);
        EXPECT_TRUE(testdb::is_uuid_v4(uid)) << uid;
        EXPECT_EQ(st.text(1), c.stored_name);
        EXPECT_EQ(st.int64(2), c.stored_cash);
        EXPECT_EQ(st.text(3), "open");
        // A shift that is still open carries 0 and an empty text for its closing fields, not NULL.
        EXPECT_EQ(st.int64(5), 0);
        EXPECT_EQ(st.text(6), "");
        // The last six characters are the offset, so the opening time is stored in UTC.
        EXPECT_EQ(opened_at.substr(opened_at.size() - 6), "+00:00");
        EXPECT_FALSE(st.step());
        // Assigning an empty statement lets go of the finished one before the next query is
        // prepared on the same connection.
        st = Statement();

        auto st2 = conn->prepare(
            "SELECT event_id, event_type, payload_json, synced, created_at FROM sync_outbox");
        ASSERT_TRUE(st2.step());
        EXPECT_TRUE(testdb::is_uuid_v4(st2.text(0)));
        // The event has an identity of its own; reusing the shift's uid would make the opening and
        // closing events of a shift share one id.
        EXPECT_NE(st2.text(0), uid);
        EXPECT_EQ(st2.text(1), "shift_opened");
        // The payload is compared as a whole string: keys in alphabetical order, no spaces, cash
        // as a bare number and "Şule" as plain UTF-8 without escapes. Reordering the fields or
        // changing the JSON formatting breaks this check.
        EXPECT_EQ(st2.text(2), "{\"opened_at\":\"" + opened_at + "\",\"opened_by\":\"" +
                                   c.stored_name + "\",\"opening_cash_cents\":" +
                                   std::to_string(c.stored_cash) + ",\"shift_uid\":\"" + uid +
                                   "\"}");
        EXPECT_EQ(st2.int64(3), 0);
        // Shift and event carry the same timestamp text, so the time must be taken once per
        // opening and not read from the clock twice.
        EXPECT_EQ(st2.text(4), opened_at);
        EXPECT_FALSE(st2.step());
    }
}

TEST(Shifts, OpenWhileAShiftOfThisTillIsOpenChangesNothing) {
    Db db = fresh_db();
    // Inserted directly, so this shift has no event of its own and the outbox count below must
    // stay at 0. Even with a blank uid it counts as open.
    exec(db,
         "INSERT INTO shifts (shift_uid, opened_by, opening_cash_cents, status, opened_at) "
         "VALUES ('', 'Here', 0, 'open', '2026-12-21T06:00:00+00:00')");
    // The refusal is silent: no exception, no second shift and no event.
    open_shift(db, "Ali", 100);
    EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM shifts"), 1);
    EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM sync_outbox"), 0);
}

// Another till's open shift, recorded from its events, is no open shift of this drawer: it
// neither stops an opening here nor is closed, counted or given movements here.
TEST(Shifts, AnotherTillsShiftIsNeverThisDrawer) {
    Db db = fresh_db();
    exec(db,
         "INSERT INTO shifts (shift_uid, opened_by, opening_cash_cents, status, opened_at, from_cloud) "
         "VALUES ('remote', 'Remote', 50000, 'open', '2026-12-21T06:00:00+00:00', 1)");
    // With only the other till's shift in the table there is no summary at all.
    EXPECT_FALSE(current_shift_summary(db));
    open_shift(db, "Ali", 10000);
    auto s = current_shift_summary(db);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->opened_by, "Ali");
    // Ali's 10000 cents alone; the other till's 50000 would have made it 600.00.
    EXPECT_EQ(s->expected_display, "100.00");
    {
        auto conn = lock_conn(db);
        EXPECT_EQ(local_open_shift_id(*conn), s->id);
    }
    close_shift(db, 10000);
    EXPECT_EQ(scalar_text(db, "SELECT status FROM shifts WHERE shift_uid = 'remote'"), "open");
    EXPECT_EQ(scalar_text(db, "SELECT status FROM shifts WHERE opened_by = 'Ali'"), "closed");
    EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM sync_outbox WHERE payload_json LIKE '%remote%'"), 0);
    close_shift(db, 1);  // nothing of this till is open
    EXPECT_EQ(scalar_text(db, "SELECT status FROM shifts WHERE shift_uid = 'remote'"), "open");
}

TEST(Shifts, CloseSendsTheOpeningUidAndStoresCountedCash) {
    Db db = fresh_db();
    open_shift(db, "Ali", 5000);
    // A negative count is stored and sent as 0, the same floor as for opening cash.
    close_shift(db, -1);
    auto rows = outbox_rows(db);
    ASSERT_EQ(rows.size(), 2u);
    std::string uid = scalar_text(db, "SELECT shift_uid FROM shifts");
    std::string closed_at = scalar_text(db, "SELECT closed_at FROM shifts");
    EXPECT_EQ(scalar_text(db, "SELECT status FROM shifts"), "closed");
    EXPECT_EQ(scalar_int(db, "SELECT closing_cash_cents FROM shifts"), 0);
    EXPECT_EQ(rows[1].event_type, "shift_closed");
    // The closing event names the shift only by the uid from its opening, and both events must
    // carry the same one or the receiver could not match them.
    EXPECT_EQ(rows[1].payload, "{\"closed_at\":\"" + closed_at +
                                   "\",\"closing_cash_cents\":0,\"shift_uid\":\"" + uid + "\"}");
    EXPECT_EQ(rows[1].created_at, closed_at);
    EXPECT_NE(rows[0].payload.find(uid), std::string::npos);
    EXPECT_NE(rows[0].event_id, rows[1].event_id);

    // Nothing left open: nothing happens.
    close_shift(db, 100);
    EXPECT_EQ(outbox_rows(db).size(), 2u);
}

// Two shifts of this till are open at once, which open_shift would not allow, so they are inserted
// by hand. Each close takes just one of them, starting with the later one, B.
TEST(Shifts, CloseTakesTheNewestOpenShiftAndGivesBlankUidsANewOne) {
    Db db = fresh_db();
    exec(db,
         "INSERT INTO shifts (shift_uid, opened_by, opening_cash_cents, status, opened_at) VALUES "
         "('older-uid', 'A', 0, 'open', '2026-12-21T06:00:00+00:00'),"
         "('  ', 'B', 0, 'open', '2026-12-21T07:00:00+00:00')");
    close_shift(db, 12345);
    EXPECT_EQ(scalar_text(db, "SELECT status FROM shifts WHERE opened_by = 'A'"), "open");
    EXPECT_EQ(scalar_int(db, "SELECT closing_cash_cents FROM shifts WHERE opened_by = 'B'"), 12345);
    // B's uid was two spaces, which counts as blank. The new uid has to be saved in the row as
    // well as sent, otherwise the table and the event would name different shifts.
    std::string uid = scalar_text(db, "SELECT shift_uid FROM shifts WHERE opened_by = 'B'");
    EXPECT_TRUE(testdb::is_uuid_v4(uid));
    auto rows = outbox_rows(db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].payload.find("\"closing_cash_cents\":12345,\"shift_uid\":\"" + uid + "\""),
              std::string::npos);

    // With B closed, the next call reaches A. Its uid was not blank, so it is sent unchanged.
    close_shift(db, 1);
    EXPECT_EQ(scalar_text(db, "SELECT status FROM shifts WHERE opened_by = 'A'"), "closed");
    EXPECT_NE(outbox_rows(db)[1].payload.find("older-uid"), std::string::npos);
}

TEST(Shifts, ChangeAndEventLandTogetherOrNotAtAll) {
    Db db = fresh_db();
    // The trigger makes every outbox insert fail, which stands for an error after the shift itself
    // may already have been written.
    exec(db,
         "CREATE TRIGGER no_outbox BEFORE INSERT ON sync_outbox "
         "BEGIN SELECT RAISE(ABORT, 'outbox refused'); END");
    // The error reaches the caller, and the shift row must be rolled back together with the
    // refused event.
    EXPECT_THROW(open_shift(db, "Ali", 100), DbError);
    EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM shifts"), 0);

    // open_shift cannot succeed while the trigger exists, so the shift to be closed is put in
    // directly.
    exec(db,
         "INSERT INTO shifts (shift_uid, opened_by, opening_cash_cents, status, opened_at) "
         "VALUES ('u', 'A', 0, 'open', '2026-12-21T06:00:00+00:00')");
    EXPECT_THROW(close_shift(db, 100), DbError);
    EXPECT_EQ(scalar_text(db, "SELECT status FROM shifts"), "open");
    EXPECT_EQ(scalar_int(db, "SELECT closing_cash_cents FROM shifts"), 0);

    // The failed attempts left the connection usable.
    exec(db, "DROP TRIGGER no_outbox");
    // This would fail if one of the thrown errors had left a transaction open.
    close_shift(db, 100);
    EXPECT_EQ(scalar_text(db, "SELECT status FROM shifts"), "closed");
}

// Books every payment on order 1, so the caller has to insert that order first. The timestamp is
// stored exactly as given, offset included.
void add_payment(const Db& db, const char* method, std::int64_t cents, const char* at) {
    auto conn = lock_conn(db);
    conn->execute(
        "INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
        "VALUES (1, ?1, ?2, ?3)",
        method, cents, at);
}

TEST(ShiftSummary, CashSalesCompareInstantsAcrossOffsets) {
    Db db = fresh_db();
    EXPECT_FALSE(current_shift_summary(db));
    exec(db,
         "INSERT INTO orders (table_id, created_at, updated_at) VALUES (1, 'x', 'x');"
         "INSERT INTO shifts (shift_uid, opened_by, opening_cash_cents, status, opened_at) "
         "VALUES ('u', 'Ayşe', 10000, 'open', '2026-12-21T07:00:00+00:00')");
    // The amounts of the cash rows double from row to row, so a wrong total points to the row that
    // was wrongly counted or left out. The opening is 07:00 UTC and counts as inside the shift:
    // 10:00+03:00 is that same instant, while 09:59:59.999+03:00 is a millisecond earlier although
    // its text sorts later.
    struct Pay {
        const char* method;
        std::int64_t cents;
        const char* at;
        bool counts;
    } pays[] = {
        {"Cash", 100, "2026-12-21T07:00:00+00:00", true},        // same text as the opening
        {"Cash", 200, "2026-12-21T10:00:00+03:00", true},        // the same instant, local clock
        {"Cash", 400, "2026-12-21T09:59:59.999+03:00", false},   // a moment before; sorts after
        {"Cash", 800, "2026-12-21T06:59:59+00:00", false},
        {"Cash", 1600, "2026-12-22T01:00:00.123456+03:00", true},
        // Cash by the one rule of the drawer and the reports.
        {"cash", 3200, "2026-12-21T12:00:00+03:00", true},
        {"Nakit", 6400, "2026-12-21T12:00:00+03:00", true},
        {"Cash (USD)", 12800, "2026-12-21T12:00:00+03:00", true},
        {"Card", 3200, "2026-12-21T12:00:00+03:00", false},
        {"Kart", 3200, "2026-12-21T12:00:00+03:00", false},
        {"Açık Hesap", 3200, "2026-12-21T12:00:00+03:00", false},
    };
    std::int64_t want = 0;
    for (const auto& p : pays) {
        add_payment(db, p.method, p.cents, p.at);
        if (p.counts) want += p.cents;
    }
    // Guards the table itself: 100 + 200 + 1600 + 3200 + 6400 + 12800 = 24300. An edited row that
    // shifts the total is caught here and not blamed on the summary.
    ASSERT_EQ(want, 24300);
    exec(db,
         "INSERT INTO cash_movements (shift_id, kind, amount_cents, created_at) VALUES "
         "(1, 'in', 500, 't'), (1, 'out', 300, 't'), (1, 'In', 9999, 't'), (1, 'out', 50, 't')");
    // Expected cash is opening plus cash sales plus cash in minus cash out: 100.00 + 243.00 + 5.00
    // - 3.50 = 344.50. The movement of kind 'In' is in neither sum, as the kind is matched with
    // its case.
    auto s = current_shift_summary(db);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->opened_by, "Ayşe");
    EXPECT_EQ(s->opening_display, "100.00");
    EXPECT_EQ(s->cash_sales_display, "243.00");
    EXPECT_EQ(s->cash_in_display, "5.00");
    EXPECT_EQ(s->cash_out_display, "3.50");
    EXPECT_EQ(s->expected_display, "344.50");
}

TEST(ShiftSummary, TheOneRuleOfCash) {
    // The word for cash may stand anywhere in the name and in any case, including the Turkish
    // dotted and dotless i, so "KASA NAKİTİ" matches. "Cash card" counts too, because containing
    // the word is enough.
    for (const char* m : {"Cash", "cash", "CASH", "Nakit", "NAKİT", "NAKIT", "nakit", "Nakıt", "Cash (USD)",
                          "Cash card", "KASA NAKİTİ"})
        EXPECT_TRUE(is_cash_method(m)) << m;
    // A space inside the word breaks the match, and an empty method is not cash.
    for (const char* m : {"Card", "Kart", "Kredi Kartı", "Multinet", "Açık Hesap", "C ash", ""})
        EXPECT_FALSE(is_cash_method(m)) << m;
}

// Cash handed back (a refund, a void of what was paid) leaves the drawer of the shift in which
// it is handed back, whenever it was taken; cash taken and handed back in one shift is none;
// orders recorded from other installations never count.
TEST(ShiftSummary, MoneyHandedBackCountsInTheShiftThatHandsItBack) {
    Db db = fresh_db();
    exec(db,
         // Shift 1, counted and closed the evening before.
         "INSERT INTO shifts (shift_uid, opened_by, opening_cash_cents, closing_cash_cents, status, opened_at, "
         "closed_at) VALUES ('s1', 'Ali', 50000, 84200, 'closed', '2026-12-21T14:00:00+00:00', "
         "'2026-12-21T22:00:00+00:00');"
         "INSERT INTO orders (id, table_id, status, total_cents, created_at, updated_at) VALUES "
         "(1, 1, 'closed', 24200, 'x', '2026-12-21T20:00:00+03:00'),"
         "(2, 1, 'open', 30000, 'x', '2026-12-21T21:00:00+03:00');"
         "INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) VALUES "
         "(1, 'Cash', 24200, '2026-12-21T20:00:00+03:00'),"
         "(2, 'Nakit', 10000, '2026-12-21T21:00:00+03:00'), (2, 'Card', 5000, '2026-12-21T21:00:00+03:00');"
         // Shift 2, the next morning.
         "INSERT INTO shifts (shift_uid, opened_by, opening_cash_cents, status, opened_at) "
         "VALUES ('s2', 'Ayşe', 50000, 'open', '2026-12-22T06:00:00+00:00');");
    // Only the opening 50000 counts: the payments of the evening before lie ahead of this shift's
    // opening at 06:00 UTC.
    ASSERT_EQ(current_shift_summary(db)->expected_display, "500.00");

    // Yesterday's 242.00 is handed back this morning.
    ASSERT_TRUE(refund_closed_order(db, 1, "2026-12-22T10:00:00+03:00"));
    // Cash sales can go below zero. The refund at 10:00+03:00 is 07:00 UTC, inside shift 2, so
    // 500.00 - 242.00 leaves 258.00.
    auto s = current_shift_summary(db);
    EXPECT_EQ(s->cash_sales_display, "-242.00");
    EXPECT_EQ(s->expected_display, "258.00");
    // The open table of last night is voided this morning: its 100.00 in cash goes back too
    // (its card payment is no cash).
    EXPECT_EQ(void_table_orders(db, 1, "Guest left", "2026-12-22T07:30:00+00:00"), 1);
    EXPECT_EQ(current_shift_summary(db)->expected_display, "158.00");

    // Taken and handed back within the shift: nothing in the drawer.
    exec(db,
         "INSERT INTO orders (id, table_id, status, total_cents, created_at, updated_at) VALUES "
         "(3, 1, 'closed', 7000, 'x', '2026-12-22T11:00:00+03:00');"
         "INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) VALUES "
         "(3, 'Cash', 7000, '2026-12-22T11:00:00+03:00');");
    // The new sale first raises the drawer to 158.00 + 70.00, and the refund below has to take
    // exactly that away again.
    EXPECT_EQ(current_shift_summary(db)->expected_display, "228.00");
    ASSERT_TRUE(refund_closed_order(db, 3, "2026-12-22T11:30:00+03:00"));
    EXPECT_EQ(current_shift_summary(db)->expected_display, "158.00");

    // Another till's cash sale in the same hours.
    exec(db,
         "INSERT INTO orders (id, table_id, status, total_cents, created_at, updated_at, cloud_event_id) VALUES "
         "(4, 1, 'closed', 47000, 'x', '2026-12-22T11:00:00+03:00', 'ev-4');"
         "INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at, from_cloud) VALUES "
         "(4, 'Cash', 47000, '2026-12-22T11:00:00+03:00', 1);");
    // The 470.00 falls inside the shift's hours and is cash, so only its marks as a recorded sale
    // keep it out.
    EXPECT_EQ(current_shift_summary(db)->expected_display, "158.00");

    // Shift 1 stays as it was counted.
    EXPECT_EQ(scalar_int(db, "SELECT closing_cash_cents FROM shifts WHERE shift_uid = 's1'"), 84200);
    EXPECT_EQ(scalar_text(db, "SELECT status FROM shifts WHERE shift_uid = 's1'"), "closed");
}

TEST(ShiftSummary, EmptyShiftAndNegativeExpected) {
    Db db = fresh_db();
    open_shift(db, "Ali", 2500);
    auto s = current_shift_summary(db);
    ASSERT_TRUE(s);
    // SQL gives NULL for a SUM over no rows; a shift without payments or movements must still show
    // zeros.
    EXPECT_EQ(s->cash_sales_display, "0.00");
    EXPECT_EQ(s->cash_in_display, "0.00");
    EXPECT_EQ(s->cash_out_display, "0.00");
    EXPECT_EQ(s->expected_display, "25.00");

    exec(db, "INSERT INTO cash_movements (shift_id, kind, amount_cents, created_at) "
             "VALUES (1, 'out', 4000, 't')");
    // 25.00 - 40.00: the shortfall is shown with its sign and not cut off at zero.
    EXPECT_EQ(current_shift_summary(db)->expected_display, "-15.00");
}

TEST(ShiftSummary, SumsBeyondTheRangeHoldAtTheLimit) {
    // Rows written before amounts were bounded: two movements at the 64-bit limit, whose SUM()
    // would fail and take the open shift off the page.
    Db db = fresh_db();
    open_shift(db, "Ali", 0);
    exec(db, "INSERT INTO cash_movements (shift_id, kind, amount_cents, created_at) VALUES "
             "(1, 'in', 9223372036854775807, 't'), (1, 'in', 9223372036854775807, 't')");
    auto s = current_shift_summary(db);
    ASSERT_TRUE(s);
    // The sum stops at the largest 64-bit value instead of wrapping or throwing.
    EXPECT_EQ(s->cash_in_display, format_cents(INT64_MAX));
    // Adding the opening and the sales, both 0 here, must also stay within the limit.
    EXPECT_EQ(s->expected_display, format_cents(INT64_MAX));
}

TEST(ShiftList, ThirtyNewestWithMovementsNewestFirst) {
    Db db = fresh_db();
    // One shift more than the list holds, so S1, the oldest, has to drop out. Only S31 is open.
    // The lock is taken anew in each pass and is free again before the next exec.
    for (int i = 1; i <= 31; ++i) {
        auto conn = lock_conn(db);
        conn->execute(
            "INSERT INTO shifts (shift_uid, opened_by, opening_cash_cents, closing_cash_cents, "
            "status, opened_at, closed_at) VALUES ('', ?1, 1000, 2000, ?2, 'o', ?3)",
            "S" + std::to_string(i), i == 31 ? "open" : "closed", i == 31 ? "" : "c");
    }
    // 'lots' stays text in the amount column, which gives the second movement an amount that
    // cannot be read as cents.
    exec(db,
         "INSERT INTO cash_movements (shift_id, kind, amount_cents, reason, staff_name, created_at) "
         "VALUES (31, 'in', 100, 'float', 'Ali', 't1'), (31, 'out', 'lots', 'bad', 'Ali', 't2'),"
         "(31, 'out', 250, 'change', 'Veli', 't3'), (30, 'in', 5, '', '', 't4')");
    auto shifts = list_recent_shifts(db);
    ASSERT_EQ(shifts.size(), 30u);
    EXPECT_EQ(shifts.front().opened_by, "S31");
    EXPECT_EQ(shifts.back().opened_by, "S2");
    EXPECT_EQ(shifts[0].status, "open");
    // 2000 is stored for this shift too, so the dash does not come from a missing amount: the
    // closing cash of an open shift is simply not shown.
    EXPECT_EQ(shifts[0].closing_display, "\u2014");
    EXPECT_EQ(shifts[0].closed_at, "");
    EXPECT_EQ(shifts[0].opening_display, "10.00");
    EXPECT_EQ(shifts[1].closing_display, "20.00");
    EXPECT_EQ(shifts[1].closed_at, "c");

    // The movement with a text amount is left out; the rest stay, newest first.
    ASSERT_EQ(shifts[0].movements.size(), 2u);
    EXPECT_EQ(shifts[0].movements[0].reason, "change");
    EXPECT_EQ(shifts[0].movements[0].amount_display, "2.50");
    EXPECT_EQ(shifts[0].movements[0].staff_name, "Veli");
    EXPECT_EQ(shifts[0].movements[1].kind, "in");
    EXPECT_EQ(shifts[0].movements[1].created_at, "t1");
    // Shift 30 gets its own single movement and shift 29 an empty list, so movements are not mixed
    // between shifts.
    ASSERT_EQ(shifts[1].movements.size(), 1u);
    EXPECT_TRUE(shifts[2].movements.empty());
}

// Unlike a bad movement, which is skipped, a shift whose own amount is text makes the whole call
// throw, so the caller never gets a list with a shift silently missing.
TEST(ShiftList, UnreadableShiftRowFailsTheList) {
    Db db = fresh_db();
    exec(db,
         "INSERT INTO shifts (opened_by, opening_cash_cents, status, opened_at) "
         "VALUES ('A', 'much', 'open', 'o')");
    EXPECT_THROW(list_recent_shifts(db), DbError);
}

}  // namespace
