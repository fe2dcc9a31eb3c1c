// Table-level order edits: line changes bound to the table, order details money, merges.
#include <gtest/gtest.h>

#include <limits>

#include "db/order_payment.hpp"
#include "db/kitchen.hpp"
#include "db/orders.hpp"
#include "db/terminal.hpp"
#include "order_flow_fixture.hpp"

namespace korvel::db {
namespace {

using testing::VenueTest;

TEST(OrderDetailsMoney, RoundsHalfAwayAndHoldsTheLimits) {
    // 10 % of 1005 is 100.5 and rounds to 101, and half of 1 cent rounds up to 1. 150 % is held to
    // the whole subtotal, a negative percentage gives 0, and 33.3333 % of 300 is 99.9999, which
    // rounds to 100.
    struct Case {
        double percent;
        std::int64_t subtotal;
        std::int64_t want;
    } discounts[] = {{10, 1005, 101}, {50, 1, 1}, {150, 999, 999}, {-5, 999, 0}, {0, 999, 0},
                     {33.3333, 300, 100}};
    for (const auto& c : discounts)
        EXPECT_EQ(discount_for_percent(c.percent, c.subtotal), c.want) << c.percent << " of " << c.subtotal;

    // Tips are given in whole currency units and returned in cents. 0.005 is half a cent and
    // rounds to 1, but 1.005 has no exact double and lies just below, so it gives 100 and not 101.
    // Negative tips become 0, and a huge one stops at the 64-bit limit instead of overflowing.
    struct Tip {
        double amount;
        std::int64_t want;
    } tips[] = {{10.5, 1050}, {0.005, 1}, {1.005, 100}, {-3, 0}, {1e300, std::numeric_limits<std::int64_t>::max()}};
    for (const auto& t : tips) EXPECT_EQ(tip_for_amount(t.amount), t.want) << t.amount;

}

// Every test starts with two tables, tea with a stock of 10 and cake created without a stock
// figure. The members are initialised by helpers of VenueTest, which works because a base class is
// constructed before the members of the derived one.
class TerminalEdits : public VenueTest {
protected:
    std::int64_t t1 = table("T1"), t2 = table("T2");
    std::int64_t tea = item("Tea", "Drinks", 300, 10), cake = item("Cake", "Food", 500);

    // Returns -1 for a line that no longer exists, so a deleted line cannot be mistaken for one
    // with quantity 0. The row is counted first for that reason.
    std::int64_t qty(std::int64_t line_id) {
        return value("SELECT COUNT(*) FROM order_items WHERE id = ?1", line_id)
                   ? value("SELECT quantity FROM order_items WHERE id = ?1", line_id)
                   : -1;
    }
    std::int64_t stock(std::int64_t item_id) {
        return value("SELECT stock_qty FROM menu_items WHERE id = ?1", item_id);
    }
};

TEST_F(TerminalEdits, LineChangesReachOnlyActiveOrdersOfTheTable) {
    std::int64_t open = order(t1, "kitchen");
    std::int64_t closed = order(t1, "closed");
    std::int64_t other = order(t2, "open");
    std::int64_t mine = line(open, tea, 2, 300);
    std::int64_t paid_line = line(closed, tea, 2, 300);
    std::int64_t foreign = line(other, tea, 2, 300);

    // A step with a note and a comp flag takes all three; the flag alone keeps the count.
    EXPECT_TRUE(change_table_line(db, t1, mine, {std::nullopt, 1, "az şekerli", true}));
    // The step of 1 takes the line from 2 to 3 and the stock from 10 to 9. The lines planted by
    // the fixture did not touch the stock, or it would be lower.
    EXPECT_EQ(qty(mine), 3);
    EXPECT_EQ(stock(tea), 9);
    EXPECT_EQ(value("SELECT is_comp FROM order_items WHERE id = ?1", mine), 1);
    EXPECT_EQ(text("SELECT item_note FROM order_items WHERE id = ?1", mine), "az şekerli");
    EXPECT_TRUE(change_table_line(db, t1, mine, {std::nullopt, std::nullopt, {}, false}));
    EXPECT_EQ(qty(mine), 3);
    EXPECT_EQ(value("SELECT is_comp FROM order_items WHERE id = ?1", mine), 0);

    // The first field sets an absolute quantity, and 0 would remove the line if it were reached. A
    // line of a closed order, a line of another table and an unknown id all answer false without
    // an exception.
    EXPECT_FALSE(change_table_line(db, t1, paid_line, {0, std::nullopt, {}, {}}));
    EXPECT_FALSE(change_table_line(db, t1, foreign, {0, std::nullopt, {}, {}}));
    EXPECT_FALSE(change_table_line(db, t1, 9999, {std::nullopt, 1, {}, {}}));
    EXPECT_EQ(qty(paid_line), 2);
    EXPECT_EQ(qty(foreign), 2);
    EXPECT_EQ(stock(tea), 9);

    // The step would take 3 to -2, so the line is removed. Stock gets back the 3 that were on it
    // and not the 5 asked for: 9 + 3 = 12.
    EXPECT_TRUE(change_table_line(db, t1, mine, {std::nullopt, -5, {}, {}}));
    EXPECT_EQ(qty(mine), -1);  // deleted
    EXPECT_EQ(stock(tea), 12);
}

TEST_F(TerminalEdits, DetailsNeedAnActiveOrderAndComposeTheAddress) {
    // Without an active order on the table nothing can be updated, and the answer is false even
    // though every value is usable.
    EXPECT_FALSE(update_order_details(db, t1, {10.0, 1.0, "Ann", {}, {}, "x"}));
    std::int64_t o = order(t1, "open");
    // The charged lines come to 3 x 335 = 1005, the odd half cent that makes 10 % round up to 101.
    line(o, tea, 3, 335);
    line(o, cake, 1, 500, /*comp=*/true);

    ASSERT_TRUE(update_order_details(db, t1, {10.0, 2.5, "  Ann  ", "555", "Elm St 4", "Ring twice"}));
    EXPECT_EQ(value("SELECT discount_cents FROM orders WHERE id = ?1", o), 101);  // 10% of 1005, comp left out
    EXPECT_EQ(value("SELECT tip_cents FROM orders WHERE id = ?1", o), 250);
    EXPECT_EQ(text("SELECT guest_name FROM orders WHERE id = ?1", o), "Ann");
    // Note and address share one column, joined by a fixed separator. The address is also saved
    // with the customer found or created by phone.
    EXPECT_EQ(text("SELECT note FROM orders WHERE id = ?1", o), "Ring twice | Adres: Elm St 4");
    EXPECT_EQ(text("SELECT address FROM customers WHERE phone = '555'"), "Elm St 4");

    // The stored note sent back keeps one address; absent numbers and guest stay.
    ASSERT_TRUE(update_order_details(db, t1, {{}, {}, {}, {}, "Elm St 4", "Ring twice | Adres: Elm St 4"}));
    EXPECT_EQ(text("SELECT note FROM orders WHERE id = ?1", o), "Ring twice | Adres: Elm St 4");
    EXPECT_EQ(value("SELECT discount_cents FROM orders WHERE id = ?1", o), 101);
    EXPECT_EQ(text("SELECT guest_name FROM orders WHERE id = ?1", o), "Ann");

    // An empty guest name clears the stored one, while an absent one kept it in the call before.
    // The note has no such difference: with neither note nor address given, the stored text is
    // emptied.
    ASSERT_TRUE(update_order_details(db, t1, {{}, {}, "", {}, {}, {}}));
    EXPECT_EQ(text("SELECT note FROM orders WHERE id = ?1", o), "");
    EXPECT_EQ(text("SELECT guest_name FROM orders WHERE id = ?1", o), "");
}

TEST_F(TerminalEdits, MergeKeepsCompPaidPaymentsAndTabs) {
    std::int64_t src = order(t1, "kitchen");
    std::int64_t dst = order(t2, "open");
    std::int64_t absorbed = line(src, tea, 2, 300);
    line(src, cake, 1, 500, /*comp=*/true);
    // Same item as the plain tea but with an option, so it must move over as a line of its own.
    line(src, tea, 1, 350, false, "Lemon");
    std::int64_t target_tea = line(dst, tea, 1, 300);
    run("UPDATE order_items SET paid_qty = 2 WHERE id = ?1", absorbed);
    run("UPDATE order_items SET paid_qty = 1 WHERE id = ?1", target_tea);
    run("UPDATE order_items SET paid_qty = 1 WHERE order_id = ?1 AND options_text = 'Lemon'", src);
    payment(src, 700);
    std::int64_t customer = insert("INSERT INTO customers (name, created_at) VALUES ('Ann', 'x')");
    run("INSERT INTO customer_tabs (customer_id, order_id, amount_cents, created_at) VALUES (?1, ?2, 900, 'x')",
        customer, src);

    ASSERT_TRUE(merge_table_orders(db, t1, t2));
    // The source order is gone, so its payment and its tab must have been moved to the target; the
    // checks below find both there.
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE id = ?1", src), 0);
    EXPECT_EQ(qty(target_tea), 3);
    EXPECT_EQ(value("SELECT paid_qty FROM order_items WHERE id = ?1", target_tea), 3);  // 1 + 2, within 3
    EXPECT_EQ(value("SELECT is_comp FROM order_items WHERE order_id = ?1 AND menu_item_id = ?2", dst, cake), 1);
    EXPECT_EQ(value("SELECT paid_qty FROM order_items WHERE order_id = ?1 AND options_text = 'Lemon'", dst), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments WHERE order_id = ?1", dst), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM customer_tabs WHERE order_id = ?1", dst), 1);
    // The target keeps its own status and does not take over "kitchen" from the order merged into
    // it.
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", dst), "open");
}

TEST_F(TerminalEdits, MergeCapsAbsorbedPaidQuantity) {
    std::int64_t src = order(t1, "open");
    std::int64_t dst = order(t2, "open");
    std::int64_t s = line(src, tea, 1, 300);
    std::int64_t d = line(dst, tea, 1, 300);
    // A paid quantity already above the line's quantity must not grow past the merged total.
    run("UPDATE order_items SET paid_qty = 5 WHERE id = ?1", s);
    run("UPDATE order_items SET paid_qty = 1 WHERE id = ?1", d);
    ASSERT_TRUE(merge_table_orders(db, t1, t2));
    // 1 + 5 would give 6 paid, but the merged line has a quantity of 2, and the paid count is held
    // to that.
    EXPECT_EQ(value("SELECT paid_qty FROM order_items WHERE id = ?1", d), 2);
}

TEST_F(TerminalEdits, MergeRefusalsChangeNothingAndFailuresRollBack) {
    std::int64_t src = order(t1, "open");
    line(src, tea, 1, 300);
    EXPECT_FALSE(merge_table_orders(db, t1, t2));  // target has no active order
    EXPECT_FALSE(merge_table_orders(db, t1, t1));
    std::int64_t dst = order(t2, "open");
    std::int64_t d = line(dst, tea, 1, 300);
    payment(src, 100);
    // A trigger standing in for a failing statement half-way through the merge.
    exec("CREATE TRIGGER fail_delete BEFORE DELETE ON orders BEGIN SELECT RAISE(ABORT, 'boom'); END;");
    // RAISE(ABORT) undoes just the statement that failed. Earlier changes of the merge go back
    // only because it runs in a transaction, which the following checks confirm: quantity 1 rather
    // than 2, and the payment still on the source.
    EXPECT_THROW(merge_table_orders(db, t1, t2), DbError);
    EXPECT_EQ(qty(d), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments WHERE order_id = ?1", src), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE id = ?1", src), 1);
}

// After a partial payment, nothing may take the order's total below what it was paid.
TEST_F(TerminalEdits, ChangesBelowWhatWasPaidAreRefused) {
    // 2 teas and a cake, 11.00 at 10 % tax; 8.00 paid.
    std::int64_t o = order(t1, "open");
    std::int64_t teas = line(o, tea, 2, 300);
    std::int64_t c = line(o, cake, 1, 500);
    payment(o, 800);
    // The cases run in order against the same order. Without the cake, or with it free, 6.00 plus
    // tax is 6.60, below the 8.00 paid. One tea less leaves 8.00, or 8.80 with tax, and passes.
    // After that, removing the last tea would leave 5.50, so the same step is refused the second
    // time.
    struct Case {
        const char* what;
        std::int64_t line;
        LineChange change;
        bool refused;
    } cases[] = {
        {"the cake removed", c, {0, std::nullopt, {}, {}}, true},
        {"the cake made free", c, {1, std::nullopt, {}, true}, true},
        {"the cake made free by the flag alone", c, {std::nullopt, std::nullopt, {}, true}, true},
        {"a tea less", teas, {std::nullopt, -1, {}, {}}, false},  // 8.00 + tax covers 8.00
        {"the last tea", teas, {std::nullopt, -1, {}, {}}, true},
    };
    for (const auto& k : cases) {
        if (k.refused) {
            try {
                change_table_line(db, t1, k.line, k.change);
                ADD_FAILURE() << k.what;
            } catch (const OrderRefused& e) {
                EXPECT_STREQ(e.what(), kTotalBelowPaid) << k.what;
            }
        } else {
            EXPECT_TRUE(change_table_line(db, t1, k.line, k.change)) << k.what;
        }
    }
    EXPECT_EQ(qty(teas), 1);
    EXPECT_EQ(qty(c), 1);
    EXPECT_EQ(value("SELECT is_comp FROM order_items WHERE id = ?1", c), 0);
    // One tea was given back by the accepted step. The refused removal of the last tea must not
    // have returned its stock as well.
    EXPECT_EQ(stock(tea), 11);

    // A discount that would leave less than the 8.00 due; a note alone is fine.
    EXPECT_THROW(update_order_details(db, t1, {50.0, {}, {}, {}, {}, "x"}), OrderRefused);
    // Half of 8.00 leaves 4.00, or 4.40 with tax, below what was paid. The refusal covers the
    // whole update, so the note sent with the discount is not stored either.
    EXPECT_EQ(value("SELECT discount_cents FROM orders WHERE id = ?1", o), 0);
    EXPECT_EQ(text("SELECT note FROM orders WHERE id = ?1", o), "");
    ASSERT_TRUE(update_order_details(db, t1, {5.0, {}, {}, {}, {}, "x"}));
    EXPECT_EQ(value("SELECT discount_cents FROM orders WHERE id = ?1", o), 40);  // 8.36 due
    // A tip past the largest amount is refused, not stored at the 64-bit limit.
    EXPECT_THROW(update_order_details(db, t1, {{}, 1e300, {}, {}, {}, {}}), OrderRefused);
    EXPECT_EQ(value("SELECT tip_cents FROM orders WHERE id = ?1", o), 0);
}

// Folding two tables keeps a free line apart from a charged one of the same item.
TEST_F(TerminalEdits, MergeKeepsFreeAndChargedLinesApart) {
    std::int64_t src = order(t1, "open");
    std::int64_t dst = order(t2, "open");
    line(src, tea, 2, 300);
    line(src, cake, 1, 500, /*comp=*/true);
    line(dst, tea, 1, 300, /*comp=*/true);
    line(dst, cake, 2, 500);
    // Each item is free on one table and charged on the other. Were lines matched by item and
    // price alone, the free flag of one would spread to the other or get lost.
    ASSERT_TRUE(merge_table_orders(db, t1, t2));
    // Reads each line as item:free:quantity. The inner ORDER BY puts tea before cake, because tea
    // was created first, and the charged line before the free one.
    EXPECT_EQ(text("SELECT group_concat(v, ',') FROM (SELECT menu_item_id || ':' || is_comp || ':' || quantity "
                   "AS v FROM order_items WHERE order_id = ?1 ORDER BY menu_item_id, is_comp)",
                   dst),
              std::to_string(tea) + ":0:2," + std::to_string(tea) + ":1:1," + std::to_string(cake) + ":0:2," +
                  std::to_string(cake) + ":1:1");
}

// A burger with a 50.00 tip and a pizza at 10 % off came to 292.00 and 237.60 on their own;
// joined either way round, the bill keeps both the tip and the discount: 529.60.
TEST_F(TerminalEdits, MergeKeepsBothTablesTipsAndDiscounts) {
    // Both directions must give the same bill, so the second round starts from emptied tables.
    // Payments and lines are deleted before the orders they refer to.
    for (bool burger_moves : {true, false}) {
        SCOPED_TRACE(burger_moves ? "burger onto pizza" : "pizza onto burger");
        exec("DELETE FROM order_payments; DELETE FROM order_items; DELETE FROM orders");
        // The last two arguments of order are discount and tip. Burger: 220.00 plus 10 % tax is
        // 242.00, and the tip makes 292.00. Pizza: 240.00 less 24.00 is 216.00, with tax 237.60.
        std::int64_t burger = order(t1, "open", "2026-01-05T09:00:00+00:00", 0, 5000);
        line(burger, cake, 1, 22000);
        std::int64_t pizza = order(t2, "open", "2026-01-05T09:00:00+00:00", 2400);
        line(pizza, tea, 1, 24000);
        payment(pizza, 10000);
        const std::int64_t from = burger_moves ? t1 : t2, to = burger_moves ? t2 : t1;
        ASSERT_TRUE(merge_table_orders(db, from, to));
        std::int64_t joined = burger_moves ? pizza : burger;
        EXPECT_EQ(text("SELECT discount_cents || '/' || tip_cents FROM orders WHERE id = ?1", joined), "2400/5000");
        // No amount is given, so the payment takes whatever is still due and closes the order. The
        // joined bill is 460.00 - 24.00 = 436.00, with tax 479.60, plus the tip 529.60; 100.00 was
        // already paid, which leaves 429.60.
        auto r = record_payment(db, to, "Card", std::nullopt, 10, "2026-01-05T12:00:00+03:00");
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->closed);
        EXPECT_EQ(r->recorded_cents, 42960);
        EXPECT_EQ(value("SELECT total_cents FROM orders WHERE id = ?1", joined), 52960);
    }
    // A discount held to its own table's subtotal and a negative tip count as they did there.
    exec("DELETE FROM order_payments; DELETE FROM order_items; DELETE FROM orders");
    line(order(t1, "open", "2026-01-05T09:00:00+00:00", 9999, -300), cake, 1, 1000);
    std::int64_t dst = order(t2, "open", "2026-01-05T09:00:00+00:00", 100, 200);
    line(dst, tea, 1, 3000);
    ASSERT_TRUE(merge_table_orders(db, t1, t2));
    // The moved discount of 9999 counts as 1000, its table's subtotal, and is added to the
    // target's 100. The tip of -300 counts as 0, so the target's 200 stays.
    EXPECT_EQ(text("SELECT discount_cents || '/' || tip_cents FROM orders WHERE id = ?1", dst), "1100/200");
}

// An item at two prices is not folded, and the joined order must still be worth what both
// tables were paid; a refused merge leaves both tables as they were.
TEST_F(TerminalEdits, MergeRefusalsLeaveBothTablesAsTheyWere) {
    std::int64_t src = order(t1, "open");
    std::int64_t dst = order(t2, "open");
    line(src, tea, 2, 300);
    std::int64_t dst_tea = line(dst, tea, 1, 250);
    // Exactly what the source owes: two teas at 3.00 plus 10 % tax. This lets the price difference
    // be the reason for the first refusal.
    payment(src, 660);
    try {
        merge_table_orders(db, t1, t2);
        ADD_FAILURE() << "teas at two prices folded";
    } catch (const OrderRefused& e) {
        EXPECT_STREQ(e.what(), kLinePricesDiffer);
    }
    EXPECT_EQ(qty(dst_tea), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE id = ?1", src), 1);
    // More paid than the joined order comes to.
    run("UPDATE order_items SET unit_price_cents = 300 WHERE id = ?1", dst_tea);
    // With equal prices the joined order is three teas, 9.00 or 9.90 with tax. A payment of 10.00
    // is more than that and blocks the merge, while the 6.60 restored below fits.
    run("UPDATE order_payments SET amount_cents = 1000 WHERE order_id = ?1", src);
    EXPECT_THROW(merge_table_orders(db, t1, t2), OrderRefused);
    run("UPDATE order_payments SET amount_cents = 660 WHERE order_id = ?1", src);
    ASSERT_TRUE(merge_table_orders(db, t1, t2));
    EXPECT_EQ(qty(dst_tea), 3);
}

TEST_F(TerminalEdits, KitchenSendTakesEveryOpenOrderOfTheTable) {
    std::int64_t a = order(t1, "open");
    // This order is active but already past "open", so its tea must not be sent again.
    line(order(t1, "ready"), tea, 1, 300);
    std::int64_t b = order(t1, "open");
    std::int64_t other = order(t2, "open");
    for (std::int64_t o : {a, b, other}) line(o, cake, 1, 500);
    std::vector<std::int64_t> sent;
    for (const auto& t : send_table_to_kitchen(db, t1)) sent.push_back(t.order_id);
    // Both open orders are sent, lower id first. The second call finds nothing left in "open", and
    // the order on T2 is untouched.
    EXPECT_EQ(sent, (std::vector<std::int64_t>{a, b}));
    EXPECT_TRUE(send_table_to_kitchen(db, t1).empty());
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE table_id = ?1 AND status = 'open'", t2), 1);
}

}  // namespace
}  // namespace korvel::db
