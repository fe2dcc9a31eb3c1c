#include "db/reports.hpp"

#include <gtest/gtest.h>

#include "db/money.hpp"
#include "memdb.hpp"

using namespace korvel;
using namespace korvel::db;
using testdb::exec;
using testdb::fresh_db;

namespace {

std::int64_t add_order(const Db& db, const char* status, const char* updated_at,
                       std::int64_t total, std::int64_t table = 1, const char* server = "Ali") {
    auto conn = lock_conn(db);
    conn->execute(
        "INSERT INTO orders (table_id, status, payment_method, server_name, total_cents, "
        "created_at, updated_at) VALUES (?1, ?2, 'Cash', ?3, ?4, ?5, ?5)",
        table, status, server, total, updated_at);
    return conn->last_insert_rowid();
}

void add_payment(const Db& db, std::int64_t order, const char* method, std::int64_t cents) {
    auto conn = lock_conn(db);
    conn->execute(
        "INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
        "VALUES (?1, ?2, ?3, 't')",
        order, method, cents);
}

void add_line(const Db& db, std::int64_t order, std::int64_t item, const char* name,
              std::int64_t qty, std::int64_t price, bool comp = false) {
    auto conn = lock_conn(db);
    conn->execute(
        "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, options_text, "
        "unit_price_cents, quantity, is_comp) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        order, item, name, std::string(name) + (comp ? " comp" : ""), price, qty, comp ? 1 : 0);
}

TEST(Reports, EmptyPeriod) {
    Db db = fresh_db();
    auto b = report_sales_breakdown(db, "2026-12-01", "2026-12-31");
    EXPECT_TRUE(b.payments.empty());
    EXPECT_TRUE(b.top_items.empty());
    auto r = report_closed_orders(db, "2026-12-01", "2026-12-31", "2026-12-01", "2026-12-31");
    EXPECT_EQ(r.order_count, 0);
    EXPECT_EQ(r.total_display, "0.00");
    EXPECT_TRUE(r.orders.empty());
}

TEST(Reports, PeriodBoundsAndStatus) {
    Db db = fresh_db();
    add_order(db, "closed", "2026-12-20T23:59:59+03:00", 100);
    add_order(db, "closed", "2026-12-21T00:00:00+03:00", 200);
    add_order(db, "closed", "2026-12-21T23:59:59.5+03:00", 400);
    add_order(db, "closed", "2026-12-22T00:00:00+03:00", 800);
    add_order(db, "refunded", "2026-12-21T10:00:00+03:00", 1600);
    add_order(db, "open", "2026-12-21T10:00:00+03:00", 3200);
    add_order(db, "voided", "2026-12-21T10:00:00+03:00", 6400);
    struct Case {
        const char* from;
        const char* to;
        std::int64_t count;
        const char* total;
    } cases[] = {
        {"2026-12-21", "2026-12-21", 2, "6.00"},
        {"2026-12-20", "2026-12-22", 4, "15.00"},
        {"", "2026-12-21", 3, "7.00"},  // an empty start takes everything up to the end date
        {"2026-12-22", "2026-12-21", 0, "0.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + ".." + c.to);
        auto r = report_closed_orders(db, c.from, c.to, c.from, c.to);
        EXPECT_EQ(r.order_count, c.count);
        EXPECT_EQ(r.total_display, c.total);
        EXPECT_EQ(static_cast<std::int64_t>(r.orders.size()), c.count);
    }
}

TEST(Reports, ClosedOrderListIsCappedNewestFirstAndNeedsItsTable) {
    Db db = fresh_db();
    for (int i = 0; i < 205; ++i) add_order(db, "closed", "2026-12-21T12:00:00+03:00", 100, 1 + i % 9);
    // An order whose table row is gone is counted but not listed.
    exec(db,
         "PRAGMA foreign_keys = OFF;"
         "INSERT INTO tables_rooms (name, zone) VALUES ('Patio', 'Out');"
         "INSERT INTO orders (table_id, status, total_cents, created_at, updated_at) "
         "VALUES ((SELECT MAX(id) FROM tables_rooms), 'closed', 5000, 'x', '2026-12-21T13:00:00+03:00');"
         "DELETE FROM tables_rooms WHERE name = 'Patio';"
         "PRAGMA foreign_keys = ON;");
    auto r = report_closed_orders(db, "2026-12-21", "2026-12-21", "2026-12-21", "2026-12-21");
    EXPECT_EQ(r.order_count, 206);
    EXPECT_EQ(r.total_display, "255.00");
    ASSERT_EQ(r.orders.size(), 200u);
    EXPECT_EQ(r.orders.front().id, 205);
    EXPECT_EQ(r.orders.back().id, 6);
    const auto& o = r.orders.front();
    EXPECT_EQ(o.table_name, "Room 101");  // table 7 of the sample floor
    EXPECT_EQ(o.server_name, "Ali");
    EXPECT_EQ(o.payment_method, "Cash");
    EXPECT_EQ(o.total_display, "1.00");
    EXPECT_EQ(o.updated_at, "2026-12-21T12:00:00+03:00");

    // A reversed list period lists nothing but keeps the count and total.
    auto rev = report_closed_orders(db, "2026-12-21", "2026-12-21", "2026-12-22", "2026-12-21");
    EXPECT_EQ(rev.order_count, 206);
    EXPECT_TRUE(rev.orders.empty());
}

// Three months of orders in the order they were opened, some days busy, some empty, some kept
// open for days (a tab) or on a table since removed: the list of a window of any length, or
// ending anywhere, is the 200 highest ids of its closed orders that still have their table.
TEST(Reports, ClosedOrderListIsTheHighestIdsOfAnyWindow) {
    Db db = fresh_db();
    {
        auto conn = lock_conn(db);
        conn->exec("PRAGMA foreign_keys = OFF; BEGIN;"
                   "INSERT INTO tables_rooms (name, zone) VALUES ('Gone', 'Out');");
        const std::int64_t gone = conn->query_int64("SELECT MAX(id) FROM tables_rooms");
        int n = 0;
        for (int d = 0; d < 90; ++d) {
            int per_day = (d * 37) % 260;
            if (d >= 40 && d < 50) per_day = 0;
            if (d >= 85) per_day = 3;
            if (d == 60) per_day = 250;  // a banquet's tabs, every one paid on the quiet day 63
            if (d == 63) per_day = 0;
            for (int i = 0; i < per_day; ++i, ++n) {
                int kept_open = n % 17 == 0 ? 1 + n % 12 : 0;  // days until it is paid
                if (d == 60) kept_open = 3;
                const char* status = n % 13 == 0 ? "refunded" : n % 29 == 0 ? "open" : "closed";
                const std::int64_t table = n % 101 == 0 ? gone : 1 + n % 9;
                std::string opened = "date('2026-09-01', '+" + std::to_string(d) + " days')";
                if (n == 500) opened = "'x'";                  // a stamp that is no date
                if (n == 900) opened = "'2026-12-31T10:00'";   // opened after it was closed
                conn->execute("INSERT INTO orders (table_id, status, total_cents, created_at, "
                              "updated_at) VALUES (?1, ?2, ?3, " + opened + ", date('2026-09-01', '+' || ?4 || "
                              "' days') || 'T' || printf('%02d', ?5 % 24) || ':00:00+03:00')",
                              table, status, 100 + n % 50, d + kept_open, i);
            }
        }
        conn->exec("DELETE FROM tables_rooms WHERE name = 'Gone'; COMMIT; PRAGMA foreign_keys = ON;");
    }
    // The list as the plain statement gives it, read row by row from the table.
    auto expected = [&](const char* from, const char* to) {
        auto conn = lock_conn(db);
        Statement st = conn->prepare(
            "SELECT o.id FROM orders o NOT INDEXED JOIN tables_rooms t ON t.id = o.table_id "
            "WHERE o.status = 'closed' AND substr(o.updated_at, 1, 10) BETWEEN ?1 AND ?2 "
            "ORDER BY o.id DESC LIMIT 200");
        st.bind_all(from, to);
        std::vector<std::int64_t> ids;
        while (st.step()) ids.push_back(st.int64(0));
        return ids;
    };
    const struct {
        const char* from;
        const char* to;
    } windows[] = {
        {"2026-09-20", "2026-09-20"},  // a busy day
        {"2026-10-15", "2026-10-15"},  // an empty one
        {"2026-09-14", "2026-09-20"},  // a week, long past
        {"2026-10-01", "2026-10-31"},  // a month over the empty days and the tabs paid after them
        {"2026-11-25", "2026-11-29"},  // the last, quiet days: fewer than 200 in all
        {"2026-11-01", "2026-11-30"},
        {"2026-11-01", "2026-11-03"},  // the banquet's day: the days before hold higher ids
        {"2026-10-25", "2026-11-03"},
        {"", "2026-10-05"},
        {"2000-01-01", "2099-12-31"},  // the whole history, as the backup asks
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(std::string(w.from) + ".." + w.to);
        const auto want = expected(w.from, w.to);
        auto r = report_closed_orders(db, w.from, w.to, w.from, w.to);
        std::vector<std::int64_t> got;
        for (const auto& o : r.orders) got.push_back(o.id);
        EXPECT_EQ(got, want);
        if (!r.orders.empty()) {
            EXPECT_EQ(r.orders.front().updated_at,
                      testdb::scalar_text(db, "SELECT updated_at FROM orders WHERE id = " +
                                                  std::to_string(want.front())));
        }
    }
}

TEST(Reports, PaymentBreakdownPerMethod) {
    Db db = fresh_db();
    std::int64_t a = add_order(db, "closed", "2026-12-21T12:00:00+03:00", 5000);
    std::int64_t b = add_order(db, "closed", "2026-12-21T13:00:00+03:00", 2000);
    std::int64_t r = add_order(db, "refunded", "2026-12-21T13:00:00+03:00", 9000);
    add_payment(db, a, "Cash", 1000);
    add_payment(db, a, "Card", 4000);
    add_payment(db, a, "Cash", 500);
    add_payment(db, b, "Cash", 2000);
    add_payment(db, r, "Card", 9000);
    auto out = report_sales_breakdown(db, "2026-12-21", "2026-12-21");
    ASSERT_EQ(out.payments.size(), 2u);
    EXPECT_EQ(out.payments[0].label, "Card");
    EXPECT_EQ(out.payments[0].count, 1);
    EXPECT_EQ(out.payments[0].amount_display, "40.00");
    EXPECT_EQ(out.payments[1].label, "Cash");
    EXPECT_EQ(out.payments[1].count, 2);  // distinct orders
    EXPECT_EQ(out.payments[1].amount_display, "35.00");
}

TEST(Reports, SumsBeyondTheRangeHoldAtTheLimitInsteadOfFailing) {
    // Two closed orders at the 64-bit limit (written before amounts were bounded): SUM() would
    // fail the whole report; the figures hold at the limit and the other rows stay right.
    Db db = fresh_db();
    std::int64_t a = add_order(db, "closed", "2026-12-21T12:00:00+03:00", INT64_MAX);
    std::int64_t b = add_order(db, "closed", "2026-12-21T13:00:00+03:00", INT64_MAX);
    add_payment(db, a, "Kart", INT64_MAX);
    add_payment(db, b, "Kart", INT64_MAX);
    add_payment(db, b, "Cash", 1250);
    auto closed = report_closed_orders(db, "2026-12-21", "2026-12-21", "2026-12-21", "2026-12-21");
    EXPECT_EQ(closed.order_count, 2);
    EXPECT_EQ(closed.total_display, format_cents(INT64_MAX));
    auto out = report_sales_breakdown(db, "2026-12-21", "2026-12-21");
    ASSERT_EQ(out.payments.size(), 2u);
    EXPECT_EQ(out.payments[0].amount_display, format_cents(INT64_MAX));
    EXPECT_EQ(out.payments[1].amount_display, "12.50");
}

TEST(Reports, TopTenItemsByQuantityWithCompLinesAddingNoRevenue) {
    Db db = fresh_db();
    std::int64_t o = add_order(db, "closed", "2026-12-21T12:00:00+03:00", 0);
    std::int64_t other = add_order(db, "closed", "2026-12-21T12:30:00+03:00", 0);
    std::int64_t refunded = add_order(db, "refunded", "2026-12-21T13:00:00+03:00", 0);
    // Eleven items with quantities 1..11 (only menu item ids 1..9 exist, so lines share them).
    for (int q = 1; q <= 11; ++q)
        add_line(db, o, 1 + (q % 9), ("Item " + std::to_string(q)).c_str(), q, 100);
    // Item 5 also sold as a comp line and on another order; item 1 on a refunded order.
    add_line(db, o, 1 + (5 % 9), "Item 5", 2, 100, true);
    add_line(db, other, 1, "Item 5", 10, 100);
    add_line(db, refunded, 1, "Item 1", 50, 100);

    auto out = report_sales_breakdown(db, "2026-12-21", "2026-12-21");
    ASSERT_EQ(out.top_items.size(), 10u);
    EXPECT_EQ(out.top_items[0].label, "Item 5");
    EXPECT_EQ(out.top_items[0].count, 17);
    EXPECT_EQ(out.top_items[0].amount_display, "15.00");
    EXPECT_EQ(out.top_items[1].label, "Item 11");
    EXPECT_EQ(out.top_items[1].amount_display, "11.00");
    for (const auto& row : out.top_items) EXPECT_NE(row.label, "Item 1");
}

TEST(Reports, ServerRows) {
    Db db = fresh_db();
    const std::int64_t a1 = add_order(db, "closed", "2026-12-21T10:00:00+03:00", 1000, 1, "Ali");
    add_order(db, "closed", "2026-12-21T11:00:00+03:00", 2500, 1, "Ali");
    add_order(db, "closed", "2026-12-21T12:00:00+03:00", 9000, 1, "Ece");
    add_order(db, "refunded", "2026-12-21T13:00:00+03:00", 700, 1, "Veli");
    const std::int64_t open = add_order(db, "open", "2026-12-21T14:00:00+03:00", 0, 1, "Ali");
    const std::int64_t before = add_order(db, "closed", "2026-12-20T23:00:00+03:00", 5000, 1, "Ali");
    add_line(db, a1, 1, "Çay", 2, 100, true);
    add_line(db, open, 1, "Çay", 3, 100, true);     // comped on an open order still counts
    add_line(db, before, 1, "Çay", 5, 100, true);   // outside the window
    add_line(db, a1, 2, "Simit", 4, 100);           // not comped

    auto rows = report_servers(db, "2026-12-21", "2026-12-21");
    ASSERT_EQ(rows.size(), 3u);  // the open order alone gives no row
    EXPECT_EQ(rows[0].server_name, "Ece");
    EXPECT_EQ(rows[0].revenue_display, "90.00");
    EXPECT_EQ(rows[1].server_name, "Ali");
    EXPECT_EQ(rows[1].closed_count, 2);
    EXPECT_EQ(rows[1].revenue_display, "35.00");
    EXPECT_EQ(rows[1].comp_count, 5);
    EXPECT_EQ(rows[1].refunded_count, 0);
    EXPECT_EQ(rows[2].server_name, "Veli");
    EXPECT_EQ(rows[2].closed_count, 0);
    EXPECT_EQ(rows[2].revenue_display, "0.00");
    EXPECT_EQ(rows[2].refunded_count, 1);

    // More comp lines than orders in the window: the sums are read from the window's orders
    // instead, and come out the same.
    for (int item = 2; item < 6; ++item) add_line(db, before, item, "Su", 1, 100, true);
    rows = report_servers(db, "2026-12-21", "2026-12-21");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].comp_count, 5);
    EXPECT_EQ(rows[0].comp_count, 0);

    exec(db, "UPDATE orders SET total_cents = 'a lot' WHERE server_name = 'Ece'");
    EXPECT_THROW(report_servers(db, "2026-12-21", "2026-12-21"), DbError);
}

}  // namespace
