/*
 * Checks how items are added to a table's order, how lines are changed, and what totals and
 * receipts come out of the stored rows. The happy hour price and the local clock text are tested
 * without a database. The other tests use fixtures built on VenueTest: they write rows by SQL or
 * helpers, call the function under test, then compare the tables or the returned record. Settings
 * changed by SQL take effect only after invalidate_settings_cache, so that call has to come before
 * the next one that reads them. Amounts are integer cents; display fields are compared as text.
 */
#include "db/orders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "db/money.hpp"
#include "db/order_payment.hpp"
#include "db/settings.hpp"
#include "order_flow_fixture.hpp"
#include "support/scoped_tz.hpp"
#include "util/elapsed.hpp"

namespace korvel::db {
namespace {

using testing::VenueTest;

using testsupport::ScopedTz;

// Settings with the happy hour switched on. An empty category, the default here, puts no limit on
// which items get the discount.
PosSettings happy(const char* start, const char* end, std::int64_t percent, const char* category = "") {
    PosSettings s;
    s.happy_hour_enabled = true;
    s.happy_hour_start = start;
    s.happy_hour_end = end;
    s.happy_hour_percent = percent;
    s.happy_hour_category = category;
    return s;
}

// The price keeps 100 minus the percent, and integer division drops the fraction: 1999 at 50
// percent is 99950 / 100 = 999. Window times and categories are trimmed and the case of category
// letters is ignored, but the category has to match as a whole, so "Drink" gets nothing from
// "Drinks".
TEST(HappyHour, WindowPercentAndCategory) {
    // The time is passed in as text, so no row depends on the machine's clock. Where want equals
    // price, the row expects no discount.
    struct Case {
        PosSettings s;
        const char* category;
        std::int64_t price;
        const char* now;
        std::int64_t want;
    } cases[] = {
        {happy("14:00", "17:00", 50), "Mains", 1999, "13:59", 1999},
        {happy("14:00", "17:00", 50), "Mains", 1999, "14:00", 999},  // both ends included
        {happy("14:00", "17:00", 50), "Mains", 1999, "17:00", 999},
        {happy("14:00", "17:00", 50), "Mains", 1999, "17:01", 1999},
        {happy(" 14:00 ", "\t17:00 ", 50), "Mains", 1000, "15:00", 500},
        {happy("22:00", "02:00", 50), "Mains", 1000, "23:00", 1000},  // never wraps midnight
        {happy("22:00", "02:00", 50), "Mains", 1000, "01:00", 1000},
        {happy("00:00", "23:59", 150), "Mains", 1000, "12:00", 100},  // at most 90 percent
        {happy("00:00", "23:59", 0), "Mains", 1000, "12:00", 1000},
        {happy("00:00", "23:59", 33), "Mains", 1001, "12:00", 670},  // 67 * 1001 / 100 truncated
        {happy("00:00", "23:59", 50, "Drinks"), "DRINKS", 1000, "12:00", 500},
        {happy("00:00", "23:59", 50, "Drinks"), " drinks ", 1000, "12:00", 500},
        {happy("00:00", "23:59", 50, " Drinks "), "drinks", 1000, "12:00", 500},
        {happy("00:00", "23:59", 50, "Drinks"), "Drink", 1000, "12:00", 1000},
        {happy("00:00", "23:59", 50, "Drinks"), "Mains", 1000, "12:00", 1000},
        {happy("00:00", "23:59", 50, "   "), "Mains", 1000, "12:00", 500},
    };
    // The rows have no label, so the failure message spells out the window, the percent and both
    // categories.
    for (const auto& c : cases) {
        EXPECT_EQ(happy_hour_price(c.s, c.category, c.price, c.now), c.want)
            << c.s.happy_hour_start << "-" << c.s.happy_hour_end << " " << c.s.happy_hour_percent
            << "% '" << c.s.happy_hour_category << "' at " << c.now << " for " << c.category;
    }
    // The switch outranks the other settings: the same window and percent would halve the price if
    // it were on.
    PosSettings off = happy("00:00", "23:59", 50);
    off.happy_hour_enabled = false;
    EXPECT_EQ(happy_hour_price(off, "Mains", 1000, "12:00"), 1000);
}

// One instant is read under three zones. Seconds are cut off and not rounded, so 14:00:59 gives
// 14:00.
TEST(HappyHour, ReadsTheLocalClock) {
    auto t = *util::parse_rfc3339("2026-01-05T14:00:59Z");
    {
        // A POSIX TZ string states what to add to local time to reach UTC, so -3 is a zone three
        // hours ahead: 14:00 UTC reads 17:00.
        ScopedTz tz("<+03>-3");
        EXPECT_EQ(local_hm(t), "17:00");
    }
    {
        ScopedTz tz("UTC0");
        EXPECT_EQ(local_hm(t), "14:00");
    }
    {
        // The sign is turned round here too: a plain 5 is five hours behind UTC, so 14:00 reads
        // 09:00.
        ScopedTz tz("<-05>5");
        EXPECT_EQ(local_hm(t), "09:00");
    }
}

// The members are initialised in the order they are declared, and that order matters: the group
// needs the burger's id, and both options need the group's id. A new member has to stand below the
// ones it uses. The last number of an option is the cents it adds to the unit price.
class AddOrderItem : public VenueTest {
protected:
    std::int64_t t1 = table("Table 1");
    std::int64_t burger = item("Burger", "Mains", 1000);
    std::int64_t sizes = group(burger, "Size");
    std::int64_t large = option(sizes, "Large", 150);
    std::int64_t no_ice = option(sizes, "No ice", 0);

    // The default window covers every minute of the day, since both ends are included, so tests
    // that use it pass at whatever time they run. The category is always cleared, which makes all
    // items eligible.
    void set_happy(bool on, const char* start = "00:00", const char* end = "23:59", int percent = 50) {
        run("UPDATE pos_settings SET happy_hour_enabled = ?1, happy_hour_start = ?2, "
            "happy_hour_end = ?3, happy_hour_percent = ?4, happy_hour_category = '' WHERE id = 1",
            on, start, end, percent);
        invalidate_settings_cache(db);
    }
    std::int64_t lines() { return value("SELECT COUNT(*) FROM order_items"); }
};

// Lines merge when their joined option names are equal, and the names are joined in the order
// passed, so the same two options the other way round make a second line. The four adds end as
// three lines: 2 + 2 = 4 of the first, then one each of the others. With Large the unit price is
// 1000 + 150 + 0 = 1150.
TEST_F(AddOrderItem, OpensOrderAndMergesEqualLinesByOptionsText) {
    // This add opens the order, so its server name is the one stored, without the spaces around
    // it.
    add_order_item(db, t1, burger, 2, {large, no_ice}, std::nullopt, std::string("  Ayşe "));
    add_order_item(db, t1, burger, 2, {large, no_ice}, std::nullopt, std::string("Other"));
    add_order_item(db, t1, burger, 1, {no_ice, large}, std::nullopt, std::nullopt);
    add_order_item(db, t1, burger, 1, {}, std::nullopt, std::nullopt);

    EXPECT_EQ(value("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_EQ(text("SELECT server_name FROM orders"), "Ayşe");  // never changed by later adds
    EXPECT_EQ(text("SELECT status FROM orders"), "open");
    struct Want {
        const char* options;
        std::int64_t qty;
        std::int64_t unit;
    } want[] = {{"Large \xE2\x80\xA2 No ice", 4, 1150}, {"No ice \xE2\x80\xA2 Large", 1, 1150}, {"", 1, 1000}};
    ASSERT_EQ(lines(), 3);
    for (const auto& w : want) {
        SCOPED_TRACE(w.options);
        EXPECT_EQ(value("SELECT quantity FROM order_items WHERE options_text = ?1", std::string(w.options)), w.qty);
        EXPECT_EQ(value("SELECT unit_price_cents FROM order_items WHERE options_text = ?1", std::string(w.options)),
                  w.unit);
    }
    EXPECT_EQ(text("SELECT name_snapshot FROM order_items WHERE options_text = ''"), "Burger");
}

// An id with no option behind it is passed over without an error, while a repeated id is charged
// each time: 1000 + 150 + 150 = 1300.
TEST_F(AddOrderItem, UnknownOptionsSkippedRepeatedOnesCountTwice) {
    add_order_item(db, t1, burger, 1, {large, 999999, large}, std::nullopt, std::nullopt);
    EXPECT_EQ(text("SELECT options_text FROM order_items"), "Large \xE2\x80\xA2 Large");
    EXPECT_EQ(value("SELECT unit_price_cents FROM order_items"), 1300);

    // A nameless option still takes its place in the joined text.
    std::int64_t blank = option(sizes, "", 0);
    add_order_item(db, t1, burger, 1, {blank, large}, std::nullopt, std::nullopt);
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_items WHERE options_text = ' \xE2\x80\xA2 Large'"), 1);
}

// A quantity of 0 or -3 returns quietly, whereas an unknown item raises NotFound. Neither may
// leave an order row.
TEST_F(AddOrderItem, NothingHappensBelowQuantityOneOrForAnUnknownItem) {
    add_order_item(db, t1, burger, 0, {}, std::nullopt, std::nullopt);
    add_order_item(db, t1, burger, -3, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders"), 0);
    // EXPECT_THROW would check only the type; catching the exception by hand lets the test look at
    // its flag and message as well.
    try {
        add_order_item(db, t1, 987654, 1, {}, std::nullopt, std::nullopt);
        FAIL() << "expected NotFound";
    } catch (const NotFound& e) {
        EXPECT_TRUE(e.is_no_row());
        EXPECT_STREQ(e.what(), "Menu item not found");
    }
    // No empty order is left behind to make the table look busy.
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders"), 0);
}

// A merge adds to the quantity and leaves the price alone: 1 at the happy hour price of 500 and 2
// more after the discount is off give 3 at 500. A note of only spaces counts as no note, while a
// real one is trimmed and replaces the old.
TEST_F(AddOrderItem, MergeKeepsPriceAndNoteUnlessANewNoteIsGiven) {
    set_happy(true);
    // The server name is only spaces, which falls back to "Cashier".
    add_order_item(db, t1, burger, 1, {}, std::string(" no onions "), std::string("   "));
    EXPECT_EQ(text("SELECT server_name FROM orders"), "Cashier");
    EXPECT_EQ(value("SELECT unit_price_cents FROM order_items"), 500);

    set_happy(false);
    add_order_item(db, t1, burger, 2, {}, std::string("   "), std::nullopt);
    EXPECT_EQ(lines(), 1);
    EXPECT_EQ(value("SELECT quantity FROM order_items"), 3);
    EXPECT_EQ(value("SELECT unit_price_cents FROM order_items"), 500);  // the first price stands
    EXPECT_EQ(text("SELECT item_note FROM order_items"), "no onions");

    add_order_item(db, t1, burger, 1, {}, std::string(" well done "), std::nullopt);
    EXPECT_EQ(text("SELECT item_note FROM order_items"), "well done");

    // And the reverse: a line added at full price keeps it during happy hour.
    add_order_item(db, t1, burger, 1, {large}, std::nullopt, std::nullopt);
    set_happy(true);
    // Priced afresh, this add would cost 1150 / 2 = 575; it joins the existing Large line and
    // takes that line's 1150.
    add_order_item(db, t1, burger, 1, {large}, std::nullopt, std::nullopt);
    EXPECT_EQ(value("SELECT unit_price_cents FROM order_items WHERE options_text = 'Large'"), 1150);
}

// "The first tea on the house, the next ones charged": a free and a charged line of one item
// stand side by side, each growing on its own, and a line moved to the other side joins it.
TEST_F(AddOrderItem, AFreeAndAChargedLineOfOneItemStandSideBySide) {
    run("UPDATE menu_items SET stock_qty = 10 WHERE id = ?1", burger);
    add_order_item(db, t1, burger, 1, {}, std::nullopt, std::nullopt);
    std::int64_t free_one = value("SELECT id FROM order_items");
    change_order_line(db, free_one, 1, std::nullopt, true);
    add_order_item(db, t1, burger, 2, {}, std::nullopt, std::nullopt);
    add_order_item(db, t1, burger, 1, {}, std::nullopt, std::nullopt);
    // Gives one entry per line in id order: free flag, quantity, units held from stock. A null
    // stock_taken is read as the whole quantity. "1:1:1,0:3:3" is one free unit beside three
    // charged ones.
    auto lines_text = [&] {
        return text("SELECT group_concat(v, ',') FROM (SELECT is_comp || ':' || quantity || ':' || "
                    "COALESCE(stock_taken, quantity) AS v FROM order_items ORDER BY id)");
    };
    EXPECT_EQ(lines_text(), "1:1:1,0:3:3");
    // Free units use up stock like charged ones: 10 - 1 - 2 - 1 = 6.
    EXPECT_EQ(value("SELECT stock_qty FROM menu_items WHERE id = ?1", burger), 6);
    std::int64_t charged = value("SELECT id FROM order_items WHERE is_comp = 0");

    // The charged line cut to 2 and made free as well: it joins the free line, and the unit it
    // no longer holds goes back to stock.
    change_order_line(db, charged, 2, std::nullopt, true);
    // The free line grows to 1 + 2 = 3, and the charged row is gone.
    EXPECT_EQ(lines_text(), "1:3:3");
    EXPECT_EQ(value("SELECT stock_qty FROM menu_items WHERE id = ?1", burger), 7);

    // A line at another price does not take the free line's units at its own.
    add_order_item(db, t1, burger, 1, {}, std::nullopt, std::nullopt);
    std::int64_t dear = value("SELECT id FROM order_items WHERE is_comp = 0");
    // Only the price now sets this line apart from the free one, which still stands at 1000, so
    // the refusal below can come from nothing else.
    run("UPDATE order_items SET unit_price_cents = 1200 WHERE id = ?1", dear);
    EXPECT_THROW(change_order_line(db, dear, 1, std::nullopt, true), OrderRefused);
    EXPECT_EQ(value("SELECT is_comp FROM order_items WHERE id = ?1", dear), 0);
}

// The discount is taken after the extras are added, so it applies to the sum of 1000 and 150 and
// not to the burger alone.
TEST_F(AddOrderItem, HappyHourOnTheLocalClockDiscountsExtrasToo) {
    ScopedTz tz("<+03>-3");
    set_happy(true, "00:00", "23:59", 150);
    add_order_item(db, t1, burger, 1, {large}, std::nullopt, std::nullopt);
    EXPECT_EQ(value("SELECT unit_price_cents FROM order_items"), 115);  // 90 percent off 1150

    // A window that is already over today (start after end never holds).
    set_happy(true, "23:59", "00:00", 50);
    // A second item is sure to get a line of its own. Another burger with Large would merge into
    // the first line and keep its 115, which would say nothing about the window.
    std::int64_t tea = item("Tea", "Drinks", 400);
    add_order_item(db, t1, tea, 1, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(value("SELECT unit_price_cents FROM order_items WHERE menu_item_id = ?1", tea), 400);
}

// Short stock does not stop a sale: 3 cakes are sold with 1 left, and the stock ends at 0, not at
// -2. The item then reads as unavailable, yet a further add goes through even with active at 0 and
// merges to 3 + 1 = 4.
TEST_F(AddOrderItem, TakesStockEvenFromUnavailableItems) {
    std::int64_t cake = item("Cake", "Desserts", 500, 1);
    add_order_item(db, t1, cake, 3, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(value("SELECT stock_qty FROM menu_items WHERE id = ?1", cake), 0);
    EXPECT_EQ(value("SELECT is_available FROM menu_items WHERE id = ?1", cake), 0);
    run("UPDATE menu_items SET active = 0 WHERE id = ?1", cake);
    add_order_item(db, t1, cake, 1, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(value("SELECT quantity FROM order_items WHERE menu_item_id = ?1", cake), 4);
    EXPECT_EQ(value("SELECT stock_qty FROM menu_items WHERE id = ?1", cake), 0);
}

// The closed order was created last but is passed over. Of the two active ones the later takes the
// line, although its status is "ready" and the older one is "open". Only the order that got the
// line has its updated_at moved.
TEST_F(AddOrderItem, AddsToTheNewestActiveOrderAndStampsIt) {
    std::int64_t old_open = order(t1, "open");
    std::int64_t newest = order(t1, "ready");
    order(t1, "closed");
    add_order_item(db, t1, burger, 1, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(value("SELECT order_id FROM order_items"), newest);
    EXPECT_NE(text("SELECT updated_at FROM orders WHERE id = ?1", newest), "2026-01-05T09:00:00+00:00");
    EXPECT_TRUE(util::parse_rfc3339(text("SELECT updated_at FROM orders WHERE id = ?1", newest)));
    EXPECT_EQ(text("SELECT updated_at FROM orders WHERE id = ?1", old_open), "2026-01-05T09:00:00+00:00");
}

// Lines and orders stay within the largest amount: an add past it is refused and leaves
// nothing behind, neither a line nor an order nor a stock change.
TEST_F(AddOrderItem, LinesAndTotalsPastTheLargestAmountAreRefused) {
    std::int64_t dear = item("Dear", "Mains", 1'000'000'000'000'000, 50);
    // The rows fail in different ways. 100000 times 10^15 is 10^20, more than 64 bits can hold,
    // while 2 * 10^15 fits in 64 bits and is stopped by the amount limit alone. In the last two
    // the quantity itself is already past the limit, before any price is applied.
    struct Case {
        const char* what;
        std::int64_t item;
        std::int64_t qty;
    } cases[] = {
        {"100000 x 10^15 cents", dear, 100000},
        {"two of the largest price", dear, 2},
        {"a quantity past the largest amount", burger, kMaxAmountCents + 1},
        {"the 64-bit limit", burger, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(add_order_item(db, t1, c.item, c.qty, {}, std::nullopt, std::nullopt), OrderRefused)
            << c.what;
        EXPECT_EQ(value("SELECT COUNT(*) FROM orders"), 0) << c.what;
        EXPECT_EQ(value("SELECT stock_qty FROM menu_items WHERE id = ?1", dear), 50) << c.what;
    }
    // One at the largest price fits; the order total with its tax would not.
    EXPECT_THROW(add_order_item(db, t1, dear, 1, {}, std::nullopt, std::nullopt), OrderRefused);
    // Without tax the order total is the line itself, 10^15, and the add that was refused just
    // above now goes through.
    run("UPDATE pos_settings SET tax_rate_percent = 0 WHERE id = 1");
    invalidate_settings_cache(db);
    add_order_item(db, t1, dear, 1, {}, std::nullopt, std::nullopt);
    // The burger's 1000 cents are far below the limit on their own; they are refused because the
    // whole order would go past it.
    EXPECT_THROW(add_order_item(db, t1, burger, 1, {}, std::nullopt, std::nullopt), OrderRefused);
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_items"), 1);
}

// A line gives back to stock only what it took: an oversold line cancelled does not create
// stock, and a line kept short of its quantity holds on to what it took.
TEST_F(AddOrderItem, ALineGivesBackOnlyTheStockItTook) {
    std::int64_t cake = item("Cake", "Desserts", 500, 3);
    auto stock = [&] { return value("SELECT stock_qty FROM menu_items WHERE id = ?1", cake); };
    add_order_item(db, t1, cake, 5, {}, std::nullopt, std::nullopt);
    std::int64_t l = value("SELECT id FROM order_items WHERE menu_item_id = ?1", cake);
    EXPECT_EQ(stock(), 0);
    // The steps run on one and the same line, each starting from what the step before left it
    // holding, so they cannot be reordered. The units held and the units in stock add up to 3
    // after every step.
    struct Case {
        std::int64_t qty;
        std::int64_t stock;
    } steps[] = {
        {4, 0},  // 5 sold on a stock of 3: the line still holds the 3 it took
        {2, 1},  // holds 2, gives back 1
        {3, 0},  // takes that 1 again
        {5, 0},  // nothing left to take
        {0, 3},  // removed: gives back the 3 it holds
    };
    for (const auto& s : steps) {
        change_order_line(db, l, s.qty, std::nullopt, std::nullopt);
        EXPECT_EQ(stock(), s.stock) << "to " << s.qty;
    }

    // A void gives back what each line took; a line from before this was counted, its quantity.
    add_order_item(db, t1, cake, 5, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(stock(), 0);
    std::int64_t old = line(value("SELECT id FROM orders WHERE table_id = ?1", t1), burger, 2, 100);
    run("UPDATE menu_items SET stock_qty = 0 WHERE id = ?1", burger);
    EXPECT_EQ(value("SELECT stock_taken IS NULL FROM order_items WHERE id = ?1", old), 1);
    // The cake line has a quantity of 5 but took 3, so 3 come back. The burger line has no count
    // of its own and returns its quantity, taking the stock from 0 to 2.
    void_table_orders(db, t1, "", "2026-01-05T12:00:00Z");
    EXPECT_EQ(stock(), 3);
    EXPECT_EQ(value("SELECT stock_qty FROM menu_items WHERE id = ?1", burger), 2);
}

// The line of 2 is inserted directly and takes nothing from the 10 in stock, so deleting it ends
// at 12, and raising it to 5 takes 3 more and ends at 7. A note or free flag that is not given
// leaves the stored value as it was, while an empty note clears it.
TEST_F(AddOrderItem, ChangeOrderLine) {
    std::int64_t cake = item("Cake", "Desserts", 500, 10);
    std::int64_t o = order(t1, "kitchen");
    struct Case {
        const char* what;
        std::int64_t qty;
        std::optional<std::string> note;
        std::optional<bool> comp;
        bool deleted;
        std::int64_t want_qty;
        const char* want_note;
        std::int64_t want_comp;
        std::int64_t want_stock;  // starting from 10 with a line of 2
    } cases[] = {
        {"raise takes the difference", 5, std::nullopt, std::nullopt, false, 5, "keep", 0, 7},
        {"lower returns it", 1, std::nullopt, true, false, 1, "keep", 1, 11},
        {"empty note clears", 2, std::string(""), false, false, 2, "", 0, 10},
        {"note trimmed", 2, std::string("  hot "), std::nullopt, false, 2, "hot", 0, 10},
        {"zero deletes", 0, std::string("x"), true, true, 0, "", 0, 12},
        {"negative deletes", -4, std::nullopt, std::nullopt, true, 0, "", 0, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run("UPDATE menu_items SET stock_qty = 10 WHERE id = ?1", cake);
        // No clock produces this text, so any other value afterwards proves that the order was
        // stamped, also when its line was deleted.
        run("UPDATE orders SET updated_at = 'old' WHERE id = ?1", o);
        std::int64_t l = line(o, cake, 2, 500);
        run("UPDATE order_items SET item_note = 'keep', paid_qty = 2 WHERE id = ?1", l);
        change_order_line(db, l, c.qty, c.note, c.comp);
        EXPECT_EQ(value("SELECT COUNT(*) FROM order_items WHERE id = ?1", l), c.deleted ? 0 : 1);
        if (!c.deleted) {
            EXPECT_EQ(value("SELECT quantity FROM order_items WHERE id = ?1", l), c.want_qty);
            EXPECT_EQ(text("SELECT item_note FROM order_items WHERE id = ?1", l), c.want_note);
            EXPECT_EQ(value("SELECT is_comp FROM order_items WHERE id = ?1", l), c.want_comp);
            // Both units were paid by item: a cut keeps no more paid than it holds.
            EXPECT_EQ(value("SELECT paid_qty FROM order_items WHERE id = ?1", l),
                      std::min<std::int64_t>(2, c.want_qty));
        }
        EXPECT_EQ(value("SELECT stock_qty FROM menu_items WHERE id = ?1", cake), c.want_stock);
        EXPECT_NE(text("SELECT updated_at FROM orders WHERE id = ?1", o), "old");
        // Each row has to start with its own line as the only one, because a leftover line of the
        // same item could be joined when a row makes its line free.
        run("DELETE FROM order_items");
    }
    run("UPDATE orders SET updated_at = 'old'");
    // An unknown line id is ignored: nothing is thrown, and no order is stamped.
    change_order_line(db, 777777, 3, std::string("x"), true);
    EXPECT_EQ(text("SELECT updated_at FROM orders WHERE id = ?1", o), "old");
}

class TableTotals : public VenueTest {
protected:
    std::int64_t t1 = table("Table 1");
    std::int64_t pizza = item("Pizza", "Mains", 1500);
    std::int64_t salad = item("Salad", "Starters", 800);

    // The body runs after the members above have been created. The rate and the symbol are fixed
    // here because the expected texts of the tests are worked out from them.
    TableTotals() {
        run("UPDATE pos_settings SET tax_rate_percent = 8, currency_symbol = '€' WHERE id = 1");
        invalidate_settings_cache(db);
    }
};

// The subtotal is 3000 + 0 + 7000, as the free salad counts for nothing. The discount comes off
// before tax and the tip is added after it, untaxed: 7500 + 600 + 300 = 8400. The payments of 9000
// are 600 more than that, and the remaining amount stops at 0 and does not turn negative.
TEST_F(TableTotals, LinesDiscountTaxTipAndPayments) {
    std::int64_t o = order(t1, "kitchen", "2026-01-05T09:00:00+00:00", 2500, 300);
    line(o, pizza, 2, 1500);
    std::int64_t comp = line(o, salad, 1, 800, true);
    line(o, salad, 1, 7000, false, "Big");
    payment(o, 5000);
    payment(o, 4000);

    TableOrder t = load_table_order(db, t1);
    EXPECT_EQ(t.order_id, o);
    EXPECT_EQ(t.status, "kitchen");
    ASSERT_EQ(t.lines.size(), 3u);
    EXPECT_EQ(t.lines[1].id, comp);
    EXPECT_TRUE(t.lines[1].is_comp);
    EXPECT_EQ(t.lines[1].unit_price_display, "8.00");
    // A free line still shows its unit price; only its total becomes zero.
    EXPECT_EQ(t.lines[1].line_total_display, "0.00");
    EXPECT_EQ(t.lines[0].line_total_display, "30.00");
    EXPECT_EQ(t.lines[0].station, "Kitchen");
    EXPECT_EQ(t.lines[0].category, "Mains");
    // subtotal 10000, discount 2500, tax 8 % of 7500, tip 300
    EXPECT_EQ(t.subtotal_display, "100.00");
    EXPECT_EQ(t.discount_display, "25.00");
    EXPECT_EQ(t.tax_display, "6.00");
    EXPECT_EQ(t.tip_display, "3.00");
    EXPECT_EQ(t.total_display, "84.00");
    EXPECT_EQ(t.paid_cents, 9000);
    EXPECT_EQ(t.paid_display, "90.00");
    EXPECT_EQ(t.remaining_display, "0.00");
    EXPECT_EQ(t.discount_cents, 2500);
    EXPECT_EQ(t.tip_cents, 300);
    EXPECT_EQ(t.tax_rate_percent, 8);
    EXPECT_EQ(t.currency_symbol, "€");

    // The triples hold item, quantity and unit price but no free flag, so the free salad appears
    // with its full 800.
    EXPECT_THAT(line_item_triples(t.lines),
                ::testing::ElementsAre(std::make_tuple(pizza, 2, 1500), std::make_tuple(salad, 1, 800),
                                       std::make_tuple(salad, 1, 7000)));
    EXPECT_TRUE(line_item_triples({}).empty());
}

// The discount is kept between 0 and the subtotal, and the tip at 0 or above. A discount of 5000
// on 3000 becomes 3000, which leaves nothing to tax. With no discount the total is 3000 + 240 =
// 3240.
TEST_F(TableTotals, StoredAmountsAreLimited) {
    struct Case {
        std::int64_t discount, tip;
        std::int64_t want_discount, want_tip;
        const char* subtotal;
        const char* total;
    } cases[] = {
        {5000, 0, 3000, 0, "30.00", "0.00"},     // discount above subtotal: net 0
        {-200, 0, 0, 0, "30.00", "32.40"},       // negative discount
        {0, -100, 0, 0, "30.00", "32.40"},       // negative tip
        {5000, 250, 3000, 250, "30.00", "2.50"}, // total is just the tip
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.discount);
        // The order is looked up by table, so the one from the row before has to go first, or the
        // table would have two active orders.
        run("DELETE FROM orders");
        std::int64_t o = order(t1, "open", "2026-01-05T09:00:00+00:00", c.discount, c.tip);
        line(o, pizza, 2, 1500);
        TableOrder t = load_table_order(db, t1);
        EXPECT_EQ(t.discount_cents, c.want_discount);
        EXPECT_EQ(t.tip_cents, c.want_tip);
        EXPECT_EQ(t.subtotal_display, c.subtotal);
        EXPECT_EQ(t.total_display, c.total);
        // No payment is stored in these rows, so what remains is the whole total.
        EXPECT_EQ(t.remaining_display, c.total);
    }
}

// A closed order counts as no order even though it has a line and a payment, and a table id that
// does not exist gives the same record instead of an error. The tax rate and the currency still
// come from the settings.
TEST_F(TableTotals, TableWithoutActiveOrderGivesTheEmptyRecord) {
    std::int64_t o = order(t1, "closed");
    line(o, pizza, 1, 1500);
    payment(o, 1620);
    for (std::int64_t id : {t1, std::int64_t{424242}}) {
        TableOrder t = load_table_order(db, id);
        EXPECT_EQ(t.order_id, 0);
        EXPECT_EQ(t.status, "open");
        EXPECT_EQ(t.server_name, "Cashier");
        EXPECT_TRUE(t.lines.empty());
        EXPECT_EQ(t.paid_cents, 0);
        for (const auto* d : {&t.subtotal_display, &t.discount_display, &t.tip_display, &t.tax_display,
                              &t.total_display, &t.paid_display, &t.remaining_display})
            EXPECT_EQ(*d, "0.00");
        EXPECT_EQ(t.tax_rate_percent, 8);
        EXPECT_EQ(t.currency_symbol, "€");
    }
}

// The station is read from the menu item while that row exists, but the name and the price are the
// line's own. Once the item is gone, the station falls back to "Kitchen" and the category to empty
// text.
TEST_F(TableTotals, LineOfADeletedMenuItemKeepsSnapshot) {
    std::int64_t o = order(t1, "open");
    std::int64_t gone = item("Gone", "Specials", 1200);
    run("UPDATE menu_items SET station = 'Bar' WHERE id = ?1", gone);
    line(o, gone, 1, 1200);
    EXPECT_EQ(load_table_order(db, t1).lines[0].station, "Bar");
    // With enforcement lifted, the delete can leave the line pointing at an item that no longer
    // exists, which is the state under test.
    exec("PRAGMA foreign_keys = OFF");
    run("DELETE FROM menu_items WHERE id = ?1", gone);
    exec("PRAGMA foreign_keys = ON");
    auto t = load_table_order(db, t1);
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_EQ(t.lines[0].name, "line");
    EXPECT_EQ(t.lines[0].station, "Kitchen");
    EXPECT_EQ(t.lines[0].category, "");
    EXPECT_EQ(t.lines[0].unit_price_display, "12.00");
}

// A receipt is looked up by order id, so a refunded order is found too. The sums follow the same
// limits as a table's: 3000 - 500 = 2500, tax 200, a tip of -100 counted as 0, total 2700.
TEST_F(TableTotals, ReceiptOfAnyStatus) {
    run("UPDATE pos_settings SET venue_name = 'Lokanta', receipt_footer = 'Bye' WHERE id = 1");
    run("UPDATE printer_settings SET paper_width = '58mm' WHERE id = 1");
    invalidate_settings_cache(db);
    std::int64_t o = order(t1, "refunded", "2026-01-05T09:00:00+00:00", 500, -100);
    run("UPDATE orders SET payment_method = 'Card', guest_name = 'Ali', note = 'n' WHERE id = ?1", o);
    line(o, pizza, 2, 1500);

    auto r = load_receipt_order(db, o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->order_id, o);
    EXPECT_EQ(r->table_name, "Table 1");
    EXPECT_EQ(r->status, "refunded");
    EXPECT_EQ(r->payment_method, "Card");
    EXPECT_EQ(r->guest_name, "Ali");
    EXPECT_EQ(r->server_name, "Cashier");
    EXPECT_EQ(r->updated_at, "2026-01-05T09:00:00+00:00");
    EXPECT_EQ(r->subtotal_display, "30.00");
    EXPECT_EQ(r->discount_display, "5.00");
    EXPECT_EQ(r->tax_display, "2.00");
    EXPECT_EQ(r->tip_display, "0.00");
    EXPECT_EQ(r->total_display, "27.00");
    EXPECT_EQ(r->tip_cents, 0);
    EXPECT_EQ(r->venue_name, "Lokanta");
    EXPECT_EQ(r->receipt_footer, "Bye");
    EXPECT_EQ(r->currency_symbol, "€");
    EXPECT_EQ(r->paper_width, "58mm");
    EXPECT_EQ(r->lines.size(), 1u);

    // An unknown order gives an empty result and no exception; so does, at the end, an order whose
    // table row has been deleted.
    EXPECT_FALSE(load_receipt_order(db, 999999));
    exec("PRAGMA foreign_keys = OFF");
    run("DELETE FROM tables_rooms WHERE id = ?1", t1);
    exec("PRAGMA foreign_keys = ON");
    EXPECT_FALSE(load_receipt_order(db, o));
}

}  // namespace
}  // namespace korvel::db
