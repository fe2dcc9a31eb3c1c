// The reports page's date window, payment groups and windowed figures.
#include <gtest/gtest.h>

#include "db/db.hpp"
#include "routes/reports/figures.hpp"

namespace korvel::cash_test {
namespace {

using namespace std::chrono;
using routes::reports::report_window;

// Windows count both end days. From 15 March, "month" starts 29 days back on 14 February and
// "week" 6 days back on 9 March. Range names match exactly, so "TODAY" and "year" fall back to
// month, and the from and to fields matter only for "custom".
TEST(ReportWindow, RangesAndCustomDates) {
    const year_month_day today{year(2026), March, day(15)};
    // In a custom range a bound that is absent or no real date takes the month default for its
    // side: "2026-02-30" becomes 2026-02-14 and "2026-03-01x" becomes today. Defaults are filled
    // in before the bounds are put in order, so a lone to of 2026-01-01 pairs with 2026-02-14 and
    // the two swap. Outer whitespace and unpadded months or days are accepted.
    struct Case {
        std::optional<std::string> range, from, to;
        const char *want_range, *want_from, *want_to;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "month", "2026-02-14", "2026-03-15"},
        {"TODAY", std::nullopt, std::nullopt, "month", "2026-02-14", "2026-03-15"},
        {"year", std::nullopt, std::nullopt, "month", "2026-02-14", "2026-03-15"},
        {"today", "2020-01-01", std::nullopt, "today", "2026-03-15", "2026-03-15"},
        {"week", std::nullopt, std::nullopt, "week", "2026-03-09", "2026-03-15"},
        {"custom", "2026-03-10", "2026-03-01", "custom", "2026-03-01", "2026-03-10"},
        {"custom", " 2026-03-01\t", "2026-3-2", "custom", "2026-03-01", "2026-03-02"},
        {"custom", "03/01/2026", std::nullopt, "custom", "2026-02-14", "2026-03-15"},
        {"custom", "2026-02-30", "2026-03-01x", "custom", "2026-02-14", "2026-03-15"},
        {"custom", std::nullopt, "2026-01-01", "custom", "2026-01-01", "2026-02-14"},
    };
    for (const auto& c : cases) {
        auto w = report_window(c.range, c.from, c.to, today);
        EXPECT_EQ(w.range, c.want_range) << c.range.value_or("(none)") << " " << c.from.value_or("");
        EXPECT_EQ(w.from, c.want_from) << c.range.value_or("(none)") << " " << c.from.value_or("");
        EXPECT_EQ(w.to, c.want_to) << c.range.value_or("(none)") << " " << c.from.value_or("");
    }
    // Across a year boundary.
    auto w = report_window("week", std::nullopt, std::nullopt, year_month_day{year(2026), January, day(3)});
    // Six days before 3 January is 28 December, so the subtraction has to work on real days and
    // not on the day field.
    EXPECT_EQ(w.from, "2025-12-28");
}

TEST(ReportFigures, PaymentGroupsAndAverage) {
    auto g = routes::reports::payment_groups({{"Kredi Kartı", 1, "10.00"},
                                              {"Nakit", 1, "1.50"},
                                              {"Cash (USD)", 1, "2.25"},
                                              {"Cash card", 1, "100.00"},
                                              {"NAKİT", 1, "0.01"},
                                              {"Multinet", 1, "7.00"},
                                              {"KART", 1, "1.00"}});
    EXPECT_EQ(g.cash, "103.76");  // "NAKİT" is the Turkish capitals of "nakit"
    EXPECT_EQ(g.card, "11.00");
    EXPECT_EQ(g.other, "7.00");
    auto none = routes::reports::payment_groups({});
    // Three "0.00" strings joined end to end; this is text concatenation and not a sum.
    EXPECT_EQ(none.cash + none.card + none.other, "0.000.000.00");

    EXPECT_EQ(routes::reports::average_basket(0, "50.00"), "0.00");
    EXPECT_EQ(routes::reports::average_basket(3, "100.00"), "33.33");
    // A total that does not parse gives 0.00, the same as a count of zero.
    EXPECT_EQ(routes::reports::average_basket(2, "x"), "0.00");
}

// Orders fall in the window by updated_at, since created_at is only 'x' here. Order 2, at 23:59:59
// on the last day, is in and order 6, on the 11th, is out.
TEST(ReportFigures, WindowedQueries) {
    db::Db d = db::open_database(":memory:");
    // The tables are emptied first, with order_items before the orders they point to, so the exact
    // counts below rest on these rows alone.
    db::lock_conn(d)->exec(
        "DELETE FROM order_items; DELETE FROM orders; DELETE FROM shifts;"
        "INSERT INTO orders (id, table_id, status, server_name, discount_cents, total_cents, "
        "created_at, updated_at) VALUES "
        "(1, 1, 'closed', 'Ece', 100, 5000, 'x', '2026-03-05T10:00:00+03:00'),"
        "(2, 1, 'closed', 'Ece', 50, 3000, 'x', '2026-03-10T23:59:59+03:00'),"
        "(3, 1, 'refunded', 'Ece', 900, 2000, 'x', '2026-03-06T10:00:00Z'),"
        "(4, 1, 'open', 'Ece', 0, 0, 'x', '2026-03-06T10:00:00Z'),"
        "(5, 1, 'open', 'Mert', 0, 0, 'x', '2026-03-06T10:00:00Z'),"
        "(6, 1, 'closed', 'Ali', 0, 9000, 'x', '2026-03-11T00:00:00Z'),"
        "(7, 1, 'refunded', 'Ali', 0, 100, 'x', '2026-03-07T00:00:00Z');"
        "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, quantity, "
        "is_comp) VALUES (4, 1, 'Çay', 0, 2, 1), (5, 1, 'Çay', 0, 3, 1), (1, 1, 'Çay', 0, 1, 1);"
        "INSERT INTO shifts (opened_by, status, opened_at, closed_at) VALUES "
        "('A', 'closed', '2026-02-28T20:00:00Z', '2026-03-01T02:00:00Z'),"
        "('B', 'closed', '2026-03-01T09:00:00Z', '2026-03-01T17:00:00Z'),"
        "('C', 'open', '2026-03-10T09:00:00Z', '');");
    auto f = routes::reports::load_report_figures(d, {"custom", "2026-03-01", "2026-03-10"});
    EXPECT_EQ(f.closed.order_count, 2);
    // Orders 1 and 2 give 5000 + 3000 cents. The refunded orders 3 and 7 are kept apart and add up
    // to 2000 + 100.
    EXPECT_EQ(f.closed.total_display, "80.00");
    EXPECT_EQ(f.refund_count, 2);
    EXPECT_EQ(f.refund_total, "21.00");
    // Only closed orders count, 100 + 50; the 900 discount on refunded order 3 is left out.
    EXPECT_EQ(f.discount_total, "1.50");
    // Shifts are chosen by opened_at: A closed inside the window but opened on 28 February, so it
    // is missing. The newest comes first.
    ASSERT_EQ(f.window_shifts.size(), 2u);
    EXPECT_EQ(f.window_shifts[0].opened_by, "C");
    EXPECT_EQ(f.window_shifts[0].closing_display, "\u2014");
    EXPECT_EQ(f.window_shifts[1].opened_by, "B");
    ASSERT_TRUE(f.shift);
    EXPECT_EQ(f.shift->opened_by, "C");
    // Mert has only open orders: no row. Ece's comped lines of open orders count.
    ASSERT_EQ(f.servers.size(), 2u);
    EXPECT_EQ(f.servers[0].server_name, "Ece");
    EXPECT_EQ(f.servers[0].closed_count, 2);
    EXPECT_EQ(f.servers[0].revenue_display, "80.00");
    // Quantities are summed, not lines: 2 from open order 4 and 1 from closed order 1.
    EXPECT_EQ(f.servers[0].comp_count, 3);
    EXPECT_EQ(f.servers[0].refunded_count, 1);
    EXPECT_EQ(f.servers[1].server_name, "Ali");
    // Ali's closed order lies outside the window, so the refund alone earns him a row.
    EXPECT_EQ(f.servers[1].closed_count, 0);
    EXPECT_EQ(f.servers[1].revenue_display, "0.00");
    EXPECT_EQ(f.servers[1].refunded_count, 1);

    // A failed read leaves its defaults and the rest is still read.
    db::lock_conn(d)->exec("ALTER TABLE shifts RENAME TO shifts_away");
    // With the table renamed, both shift reads fail while the order figures still come from intact
    // tables.
    f = routes::reports::load_report_figures(d, {"custom", "2026-03-01", "2026-03-10"});
    EXPECT_TRUE(f.window_shifts.empty());
    EXPECT_FALSE(f.shift);
    EXPECT_EQ(f.closed.order_count, 2);
}

}  // namespace
}  // namespace korvel::cash_test
