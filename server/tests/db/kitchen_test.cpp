#include "db/kitchen.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "order_flow_fixture.hpp"

namespace korvel::db {
namespace {

using ::testing::ElementsAre;
using testing::VenueTest;

class KitchenFlow : public VenueTest {
protected:
    std::int64_t t1 = table("Table 1");
    std::int64_t t2 = table("Table 2");
    std::int64_t t3 = table("Table 3");
    std::int64_t pizza = item("Pizza", "Mains", 1500);
    std::int64_t tea = item("Tea", "Drinks", 300);
    std::int64_t cake = item("Cake", "Desserts", 700);

    std::string status(std::int64_t order_id) {
        return text("SELECT status FROM orders WHERE id = ?1", order_id);
    }
    std::int64_t table_of(std::int64_t order_id) {
        return value("SELECT table_id FROM orders WHERE id = ?1", order_id);
    }
    std::int64_t orders_count() { return value("SELECT COUNT(*) FROM orders"); }
    std::vector<std::int64_t> lines_of(std::int64_t order_id) {
        std::vector<std::int64_t> ids;
        ConnLock c = lock_conn(db);
        Statement st = c->prepare("SELECT id FROM order_items WHERE order_id = ?1 ORDER BY id");
        st.bind_all(order_id);
        while (st.step()) ids.push_back(st.int64(0));
        return ids;
    }
};

TEST_F(KitchenFlow, SendMovesWhatIsNewAndLeavesTheRest) {
    std::int64_t o = order(t1, "open");
    std::int64_t empty = order(t2, "open");
    std::int64_t ready = order(t3, "ready");
    line(o, pizza, 2, 1500);
    const std::int64_t ready_tea = line(ready, tea, 1, 300);  // from before sends were counted: sent
    // The first send takes the whole order and stamps it.
    auto first = send_table_to_kitchen(db, t1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(first[0].addition);
    ASSERT_EQ(first[0].items.size(), 1u);
    EXPECT_EQ(first[0].items[0].quantity, 2);
    EXPECT_EQ(status(o), "kitchen");
    EXPECT_EQ(first[0].updated_at, text("SELECT updated_at FROM orders WHERE id = ?1", o));
    EXPECT_NE(first[0].updated_at, "2026-01-05T09:00:00+00:00");
    // Nothing new: an order already sent, an order without lines, a ready order whose lines
    // were all sent, a table without an order.
    EXPECT_TRUE(send_table_to_kitchen(db, t1).empty());
    EXPECT_TRUE(send_table_to_kitchen(db, t2).empty());
    EXPECT_EQ(status(empty), "open");
    EXPECT_TRUE(send_table_to_kitchen(db, t3).empty());
    EXPECT_EQ(status(ready), "ready");
    EXPECT_TRUE(send_table_to_kitchen(db, table("Table 9")).empty());
    // Units past what was sent are the next round, and a ready order goes back to the kitchen.
    change_order_line(db, ready_tea, 3, std::nullopt, std::nullopt);
    auto added = send_table_to_kitchen(db, t3);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(added[0].addition);
    ASSERT_EQ(added[0].items.size(), 1u);
    EXPECT_EQ(added[0].items[0].quantity, 2);
    EXPECT_EQ(status(ready), "kitchen");
    std::map<std::int64_t, OrderLine> shown;
    for (const auto& k : list_kitchen_tickets(db)) shown[k.order_id] = k.items.at(0);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[ready].quantity, 3);
    EXPECT_EQ(shown[ready].kitchen_new_qty, 2);
    EXPECT_EQ(shown[o].kitchen_new_qty, 0);  // a first send marks nothing new
}

TEST_F(KitchenFlow, TicketsOldestFirstSkippingEmptyAndTablelessOrders) {
    std::int64_t later = order(t1, "kitchen", "2026-01-05T10:00:00+00:00");
    std::int64_t earlier = order(t2, "kitchen", "2026-01-05T09:00:00.5+00:00");
    std::int64_t empty = order(t3, "kitchen", "2026-01-05T08:00:00+00:00");
    std::int64_t open = order(t3, "open", "2026-01-05T07:00:00+00:00");
    std::int64_t ready = order(t3, "ready", "2026-01-05T07:00:00+00:00");
    line(later, pizza, 1, 1500);
    line(later, tea, 2, 300);
    line(earlier, cake, 1, 700);
    line(open, pizza, 1, 1500);
    line(ready, pizza, 1, 1500);
    run("UPDATE orders SET server_name = 'Ayşe', note = 'allergy' WHERE id = ?1", earlier);
    std::int64_t t4 = table("Table 4");
    std::int64_t orphan = order(t4, "kitchen", "2026-01-05T06:00:00+00:00");
    line(orphan, pizza, 1, 1500);
    exec("PRAGMA foreign_keys = OFF");
    run("DELETE FROM tables_rooms WHERE id = ?1", t4);
    exec("PRAGMA foreign_keys = ON");
    (void)empty;

    auto tickets = list_kitchen_tickets(db);
    std::vector<std::int64_t> ids;
    for (const auto& k : tickets) ids.push_back(k.order_id);
    EXPECT_THAT(ids, ElementsAre(earlier, later));
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(tickets[0].table_name, "Table 2");
    EXPECT_EQ(tickets[0].server_name, "Ayşe");
    EXPECT_EQ(tickets[0].note, "allergy");
    EXPECT_EQ(tickets[0].updated_at, "2026-01-05T09:00:00.5+00:00");
    ASSERT_EQ(tickets[1].items.size(), 2u);
    EXPECT_EQ(tickets[1].items[1].quantity, 2);
}

TEST_F(KitchenFlow, MarkReadyOnlyFromTheKitchen) {
    std::int64_t k = order(t2, "kitchen");
    auto first = mark_order_ready(db, k);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, t2);
    EXPECT_EQ(first->second, "Table 2");
    EXPECT_EQ(status(k), "ready");
    EXPECT_FALSE(mark_order_ready(db, k));
    for (const char* s : {"open", "closed", "voided"}) {
        std::int64_t o = order(t1, s);
        EXPECT_FALSE(mark_order_ready(db, o)) << s;
        EXPECT_EQ(status(o), s);
    }
    EXPECT_FALSE(mark_order_ready(db, 987654));
}

TEST_F(KitchenFlow, WholeMoves) {
    EXPECT_FALSE(move_table_order(db, t1, t1, std::nullopt));
    EXPECT_FALSE(move_table_order(db, t1, t2, std::nullopt));  // nothing on the source

    std::int64_t o = order(t1, "ready", "2026-01-05T09:00:00+00:00", 300, 100);
    std::int64_t a = line(o, pizza, 1, 1500);
    std::int64_t b = line(o, tea, 1, 300);
    std::int64_t c = line(o, cake, 1, 700);
    payment(o, 500);
    std::int64_t busy = order(t2, "open");

    struct Case {
        const char* what;
        std::optional<std::vector<std::int64_t>> ids;
    } onto_busy[] = {
        {"no ids", std::nullopt},
        {"empty ids", std::vector<std::int64_t>{}},
        {"only ids below 1", std::vector<std::int64_t>{0, -5}},
        {"every line chosen", std::vector<std::int64_t>{a, b, c}},
    };
    for (const auto& cs : onto_busy) {
        EXPECT_FALSE(move_table_order(db, t1, t2, cs.ids)) << cs.what;
        EXPECT_EQ(table_of(o), t1) << cs.what;
        EXPECT_THAT(lines_of(o), ElementsAre(a, b, c)) << cs.what;
    }
    EXPECT_TRUE(lines_of(busy).empty());

    EXPECT_TRUE(move_table_order(db, t1, t3, std::vector<std::int64_t>{0, a, b, c}));
    EXPECT_EQ(table_of(o), t3);
    EXPECT_EQ(status(o), "ready");
    EXPECT_THAT(lines_of(o), ElementsAre(a, b, c));
    EXPECT_EQ(value("SELECT discount_cents FROM orders WHERE id = ?1", o), 300);
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments WHERE order_id = ?1", o), 1);
    EXPECT_EQ(orders_count(), 2);
}

// The kitchen holds a moved order's earlier tickets under the table they were sent from: the
// first ticket after the move names both tables, the next ones only the new one.
TEST_F(KitchenFlow, FirstTicketAfterAMoveNamesTheTableTheKitchenKnows) {
    auto send_one = [&](std::int64_t table_id) {
        auto sent = send_table_to_kitchen(db, table_id);
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? std::string("(none)") : sent[0].table_name;
    };
    // A line the kitchen has not been sent yet (the fixture's lines count as sent once the
    // order has left 'open').
    auto round = [&](std::int64_t order_id, std::int64_t item_id) {
        run("UPDATE order_items SET kitchen_sent_qty = 0 WHERE id = ?1", line(order_id, item_id, 1, 100));
    };
    const std::int64_t o = order(t1, "open");
    line(o, pizza, 1, 1500);
    EXPECT_EQ(send_one(t1), "Table 1");
    // Two moves before the next round: the kitchen still knows it as Table 1.
    ASSERT_TRUE(move_table_order(db, t1, t2, std::nullopt));
    ASSERT_TRUE(move_table_order(db, t2, t3, std::nullopt));
    round(o, tea);
    EXPECT_EQ(send_one(t3), "Table 1 \u2192 Table 3");
    round(o, cake);
    EXPECT_EQ(send_one(t3), "Table 3");
    // Moved back where the kitchen had it: nothing to say.
    ASSERT_TRUE(move_table_order(db, t3, t1, std::nullopt));
    ASSERT_TRUE(move_table_order(db, t1, t3, std::nullopt));
    run("UPDATE order_items SET kitchen_sent_qty = 0 WHERE order_id = ?1 AND menu_item_id = ?2", o, tea);
    EXPECT_EQ(send_one(t3), "Table 3");

    // An order the kitchen has not seen is just the new table's.
    const std::int64_t fresh = order(t1, "open");
    line(fresh, pizza, 1, 1500);
    ASSERT_TRUE(move_table_order(db, t1, t2, std::nullopt));
    EXPECT_EQ(send_one(t2), "Table 2");

    // Sent lines moved on their own to a free table: their new order's first ticket says so;
    // a round with nothing new keeps the mark for the ticket that comes.
    const std::int64_t t4 = table("Table 4");
    const std::int64_t moved = value("SELECT id FROM order_items WHERE order_id = ?1 AND menu_item_id = ?2", fresh, pizza);
    round(fresh, cake);
    EXPECT_EQ(send_one(t2), "Table 2");
    ASSERT_TRUE(move_table_order(db, t2, t4, std::vector<std::int64_t>{moved}));
    EXPECT_TRUE(send_table_to_kitchen(db, t4).empty());
    const std::int64_t split = value("SELECT id FROM orders WHERE table_id = ?1", t4);
    round(split, tea);
    EXPECT_EQ(send_one(t4), "Table 2 \u2192 Table 4");
    round(fresh, tea);
    EXPECT_EQ(send_one(t2), "Table 2");
}

TEST_F(KitchenFlow, PartialMoveIntoNewOrderCarriesStatusAndServer) {
    std::int64_t o = order(t1, "kitchen");
    run("UPDATE orders SET server_name = 'Ayşe' WHERE id = ?1", o);
    std::int64_t a = line(o, pizza, 2, 1500);
    std::int64_t b = line(o, tea, 1, 300);
    std::int64_t c = line(o, cake, 1, 700, true);
    std::int64_t d = line(o, pizza, 1, 1800, false, "Big");
    run("UPDATE order_items SET item_note = 'hot' WHERE id = ?1", a);
    payment(o, 1000);

    EXPECT_TRUE(move_table_order(db, t1, t2, std::vector<std::int64_t>{c, a, c}));
    auto target = value("SELECT id FROM orders WHERE table_id = ?1", t2);
    EXPECT_EQ(status(target), "kitchen");
    EXPECT_EQ(text("SELECT server_name FROM orders WHERE id = ?1", target), "Ayşe");
    EXPECT_THAT(lines_of(target), ElementsAre(a, c));
    EXPECT_THAT(lines_of(o), ElementsAre(b, d));
    EXPECT_EQ(text("SELECT item_note FROM order_items WHERE id = ?1", a), "hot");
    EXPECT_EQ(value("SELECT is_comp FROM order_items WHERE id = ?1", c), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments WHERE order_id = ?1", o), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments WHERE order_id = ?1", target), 0);
    EXPECT_NE(text("SELECT updated_at FROM orders WHERE id = ?1", o), "2026-01-05T09:00:00+00:00");
    EXPECT_EQ(text("SELECT updated_at FROM orders WHERE id = ?1", o),
              text("SELECT updated_at FROM orders WHERE id = ?1", target));
}

TEST_F(KitchenFlow, PartialMoveMergesIntoTheTargetsActiveOrder) {
    std::int64_t o = order(t1, "open");
    std::int64_t a = line(o, pizza, 1, 1500);
    std::int64_t b = line(o, tea, 1, 300);
    line(o, cake, 1, 700);
    std::int64_t target = order(t2, "ready");
    std::int64_t there = line(target, cake, 3, 700);

    EXPECT_TRUE(move_table_order(db, t1, t2, std::vector<std::int64_t>{a, b}));
    EXPECT_THAT(lines_of(target), ElementsAre(a, b, there));  // by line id
    EXPECT_EQ(orders_count(), 2);
    EXPECT_EQ(status(target), "ready");
}

TEST_F(KitchenFlow, PartialMoveThatMovesNothingLeavesNothingBehind) {
    std::int64_t o = order(t1, "open");
    line(o, pizza, 1, 1500);
    line(o, tea, 1, 300);
    line(o, cake, 1, 700);
    std::int64_t elsewhere_order = order(t3, "open");
    std::int64_t elsewhere = line(elsewhere_order, cake, 1, 700);

    // Two chosen ids for three lines: a partial move, yet neither id is a line of this order.

    EXPECT_FALSE(move_table_order(db, t1, t2, std::vector<std::int64_t>{elsewhere, 999999}));
    EXPECT_EQ(orders_count(), 2);  // no empty order opened on the target table
    EXPECT_EQ(text("SELECT updated_at FROM orders WHERE id = ?1", o), "2026-01-05T09:00:00+00:00");
    EXPECT_THAT(lines_of(elsewhere_order), ElementsAre(elsewhere));
}

// A repeated id, or one of a line no longer on the order, is no reason to move lines nobody chose.
TEST_F(KitchenFlow, PartialMoveCountsEachOwnLineOnce) {
    std::int64_t o = order(t1, "open");
    std::int64_t a = line(o, pizza, 1, 1500);
    std::int64_t b = line(o, tea, 1, 300);
    std::int64_t c = line(o, cake, 1, 700);
    payment(o, 500);
    std::int64_t elsewhere = line(order(t3, "open"), cake, 1, 700);
    struct Case {
        const char* what;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"a line chosen three times", {a, a, a}},
        {"a line gone from this order", {a, 999999, elsewhere}},
    };
    for (const auto& k : cases) {
        EXPECT_TRUE(move_table_order(db, t1, t2, k.ids)) << k.what;
        EXPECT_EQ(table_of(o), t1) << k.what;
        EXPECT_THAT(lines_of(o), ElementsAre(b, c)) << k.what;
        EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments WHERE order_id = ?1", o), 1);
        auto target = value("SELECT id FROM orders WHERE table_id = ?1", t2);
        run("UPDATE order_items SET order_id = ?1 WHERE id = ?2", o, a);  // back for the next case
        run("DELETE FROM orders WHERE id = ?1", target);
    }
}

// The money of a line stays with its table: a line paid by item does not move without it, and
// the lines left behind must still be worth what the table was paid.
TEST_F(KitchenFlow, PartialMoveRefusedWhenTheMoneyWouldNotAddUp) {
    std::int64_t o = order(t1, "open");
    std::int64_t a = line(o, pizza, 1, 3500);
    std::int64_t b = line(o, tea, 1, 300);
    std::int64_t c = line(o, cake, 1, 700);
    run("UPDATE order_items SET paid_qty = 1 WHERE id = ?1", b);
    payment(o, 330);  // the tea with 10 % tax
    std::int64_t target = order(t2, "open");
    std::int64_t there = line(target, cake, 2, 700, false, "Warm");
    struct Case {
        const char* what;
        std::vector<std::int64_t> ids;
        const char* error;
    } cases[] = {
        {"the paid tea", {b}, kPaidLineMoved},
        {"the paid tea among others", {c, b}, kPaidLineMoved},
    };
    for (const auto& k : cases) {
        try {
            move_table_order(db, t1, t2, k.ids);
            ADD_FAILURE() << k.what;
        } catch (const OrderRefused& e) {
            EXPECT_STREQ(e.what(), k.error) << k.what;
        }
        EXPECT_THAT(lines_of(o), ElementsAre(a, b, c)) << k.what;
        EXPECT_THAT(lines_of(target), ElementsAre(there)) << k.what;
    }
    // Unpaid lines move while what stays covers the payment.
    EXPECT_TRUE(move_table_order(db, t1, t2, std::vector<std::int64_t>{a}));
    EXPECT_THAT(lines_of(o), ElementsAre(b, c));

    // 50.00 paid by amount on 38.50 + 2.00: the 38.50 cannot leave the 2.00 behind.
    std::int64_t t4 = table("Table 4");
    std::int64_t p = order(t4, "open");
    std::int64_t big = line(p, pizza, 1, 3500);
    line(p, tea, 1, 200);
    payment(p, 3000);
    EXPECT_THROW(move_table_order(db, t4, t3, std::vector<std::int64_t>{big}), OrderRefused);
    EXPECT_EQ(value("SELECT order_id FROM order_items WHERE id = ?1", big), p);
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE table_id = ?1", t3), 0);
}

// Moved units join the target's equal line (same item, options and comp flag) at the same
// price; a free line stays apart from a charged one.
TEST_F(KitchenFlow, PartialMoveJoinsTheTargetsEqualLine) {
    std::int64_t o = order(t1, "open");
    std::int64_t a = line(o, tea, 2, 300);
    std::int64_t b = line(o, cake, 1, 700, /*comp=*/true);
    std::int64_t c = line(o, pizza, 1, 1500);
    run("UPDATE order_items SET stock_taken = 1 WHERE id = ?1", a);  // one tea came from stock
    std::int64_t target = order(t2, "kitchen");
    std::int64_t teas = line(target, tea, 4, 300);
    run("UPDATE order_items SET item_note = 'iced', stock_taken = 4 WHERE id = ?1", teas);
    std::int64_t cakes = line(target, cake, 2, 700);

    EXPECT_TRUE(move_table_order(db, t1, t2, std::vector<std::int64_t>{a, b}));
    EXPECT_THAT(lines_of(o), ElementsAre(c));
    EXPECT_THAT(lines_of(target), ElementsAre(b, teas, cakes));
    EXPECT_EQ(text("SELECT quantity || '/' || stock_taken || '/' || item_note FROM order_items WHERE id = ?1", teas),
              "6/5/iced");
    EXPECT_EQ(value("SELECT quantity FROM order_items WHERE id = ?1", cakes), 2);
    EXPECT_EQ(value("SELECT is_comp FROM order_items WHERE id = ?1", b), 1);
    EXPECT_EQ(orders_count(), 2);
}

TEST_F(KitchenFlow, FailedPartialMoveRollsBackEverything) {
    std::int64_t o = order(t1, "open");
    std::int64_t a = line(o, pizza, 1, 1500);
    std::int64_t b = line(o, tea, 1, 300);
    std::int64_t c = line(o, cake, 1, 700);
    std::int64_t target = order(t2, "open");
    std::int64_t equal = line(target, tea, 4, 250);  // line b's item at a happy-hour price

    try {
        move_table_order(db, t1, t2, std::vector<std::int64_t>{a, b});
        ADD_FAILURE() << "a tea joined a line at another price";
    } catch (const OrderRefused& e) {
        EXPECT_STREQ(e.what(), kLinePricesDiffer);
    }
    EXPECT_THAT(lines_of(o), ElementsAre(a, b, c));  // a went back too
    EXPECT_THAT(lines_of(target), ElementsAre(equal));
    EXPECT_EQ(text("SELECT updated_at FROM orders WHERE id = ?1", o), "2026-01-05T09:00:00+00:00");

    // A target table that does not exist: the new order cannot be opened, nothing changes.
    EXPECT_THROW(move_table_order(db, t1, 424242, std::vector<std::int64_t>{a}), DbError);
    EXPECT_EQ(orders_count(), 2);
    EXPECT_THAT(lines_of(o), ElementsAre(a, b, c));
    // The connection is usable afterwards, with no transaction left open.
    EXPECT_TRUE(move_table_order(db, t1, t3, std::vector<std::int64_t>{c}));
    ConnLock lk = lock_conn(db);
    EXPECT_FALSE(lk->in_transaction());
}

}  // namespace
}  // namespace korvel::db
