// Transfer, merge, reservation and the kitchen send of a table over real HTTP.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/kitchen.hpp"
#include "db/orders.hpp"
#include "db/settings.hpp"
#include "support/fake_printer.hpp"
#include "table_venue.hpp"

namespace korvel::testing {
namespace {

// Drives table operations through real requests and checks their answers against the rows and
// events they leave. Each test writes its orders and lines straight into the database with the
// base fixture's helpers, posts to a table's path and reads the outcome back by SQL. Reading
// events() also empties it, so each check covers just the requests since the previous read.
// Settings changed by SQL go round the server's caches, so the matching invalidate call has to
// come before the next request.
class TableMoves : public TableVenue {
protected:
    // These initialisers run after the TableVenue constructor has emptied the tables, so the rows
    // survive its deletes.
    std::int64_t t1 = table("T1"), t2 = table("T2"), t3 = table("T3");
    // These are menu prices. line() does not look them up: without an explicit unit price it
    // writes 500, so a tea added that way costs 500, not 300.
    std::int64_t soup = item("Soup", 500), tea = item("Tea", 300);

    // The id in the URL is the table's, not the order's; the server finds the order from the
    // table.
    std::string path(std::int64_t table_id, const std::string& action) {
        return "/api/orders/" + std::to_string(table_id) + "/" + action;
    }
    std::int64_t table_of(std::int64_t order_id) {
        return value("SELECT table_id FROM orders WHERE id = ?1", order_id);
    }
    // Rows that point at orders go before the orders themselves. Tables and menu items stay, so t1
    // to t3, soup and tea remain valid; the closing events() throws away messages a former case
    // left behind.
    void reset() {
        exec("DELETE FROM customer_tabs; DELETE FROM customers; DELETE FROM order_payments;"
             "DELETE FROM order_items; DELETE FROM orders;");
        events();
    }
};

TEST_F(TableMoves, WholeTransfers) {
    // One text answers both a busy target and a source table without an order; the first check
    // after the loop relies on the second meaning.
    const std::string busy = "{\"error\":\"Target table/room is busy or no active order\"}";
    struct Case {
        std::string ids;  // the order_item_ids member, or "" for none; $1 / $2 are the lines
        // Puts an open order on t2 before the request.
        bool target_busy;
        bool moves;
    } cases[] = {
        {"", false, true},
        {",\"order_item_ids\":null", false, true},
        {",\"order_item_ids\":[]", false, true},
        {",\"order_item_ids\":[0,-5]", false, true},
        {",\"order_item_ids\":[$1,$2]", false, true},  // every line chosen: the whole order
        {"", true, false},
        {",\"order_item_ids\":[$2,$1]", true, false},
    };
    for (const auto& c : cases) {
        // A successful case leaves its order on t2, which would make the target busy for the next
        // one.
        reset();
        std::int64_t o = order(t1, "kitchen");
        std::int64_t l1 = line(o, soup, 1);
        std::int64_t l2 = line(o, tea, 2);
        // A part payment, there to show that a whole-order move takes the money along.
        payment(o, 300);
        std::int64_t other = c.target_busy ? order(t2) : 0;
        std::string ids = c.ids;
        if (auto p = ids.find("$1"); p != std::string::npos) ids.replace(p, 2, std::to_string(l1));
        if (auto p = ids.find("$2"); p != std::string::npos) ids.replace(p, 2, std::to_string(l2));
        std::string body = "{\"target_table_id\":" + std::to_string(t2) + ids + "}";

        auto r = post(path(t1, "transfer"), body);
        if (c.moves) {
            EXPECT_EQ(r.status, 200) << body;
            EXPECT_EQ(r.body, "{\"ok\":true}");
            // The order keeps its id and only its table changes, which is why status, both lines
            // and the payment are looked up under the same o.
            EXPECT_EQ(table_of(o), t2) << body;
            EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "kitchen");
            EXPECT_EQ(value("SELECT COUNT(*) FROM order_items WHERE order_id = ?1", o), 2);
            EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments WHERE order_id = ?1", o), 1);
            EXPECT_EQ(events(), std::vector<std::string>{"order_transferred"});
        } else {
            // Naming every line counts as moving the whole order, so it needs a free target just
            // as an empty list does. A true part of the order may go to an occupied table, as
            // PartialTransferJoinsAnEqualLine shows.
            EXPECT_EQ(r.status, 400) << body;
            EXPECT_EQ(r.body, busy);
            EXPECT_EQ(table_of(o), t1) << body;
            EXPECT_EQ(table_of(other), t2);
            EXPECT_TRUE(events().empty());
        }
    }
    reset();
    EXPECT_EQ(post(path(t1, "transfer"), "{\"target_table_id\":" + std::to_string(t2) + "}").body, busy);
    order(t1);
    // A table cannot be its own target, even when it has an order to move.
    EXPECT_EQ(post(path(t1, "transfer"), "{\"target_table_id\":" + std::to_string(t1) + "}").status, 400);
    // A target that does not exist, for the whole order or some of its lines: 404, nothing
    // moved and no order opened.
    const std::int64_t kept = line(value("SELECT id FROM orders WHERE table_id = ?1", t1), soup, 1);
    // With a second line on the order, choosing only the first is a real partial transfer; alone
    // it would be the whole order again and the two cases would test the same thing.
    line(value("SELECT id FROM orders WHERE table_id = ?1", t1), tea, 1);
    const std::vector<std::string> chosen = {"", ",\"order_item_ids\":[" + std::to_string(kept) + "]"};
    for (const std::string& ids : chosen) {
        auto r = post(path(t1, "transfer"), "{\"target_table_id\":999" + ids + "}");
        EXPECT_EQ(r.status, 404) << ids;
        EXPECT_EQ(r.body, "{\"error\":\"Table not found\"}");
        // Still one order in the whole database: the partial case must not open one for table 999
        // before finding that the table is missing.
        EXPECT_EQ(value("SELECT COUNT(*) FROM orders"), 1);
        EXPECT_EQ(value("SELECT COUNT(*) FROM order_items WHERE order_id IN "
                        "(SELECT id FROM orders WHERE table_id = ?1)", t1), 2);
        EXPECT_TRUE(events().empty());
    }
}

// Moving some lines to an empty table opens a second order there that takes over the first one's
// status and server name. The chosen line keeps its row id and its own fields, while payments stay
// with the order they were made on.
TEST_F(TableMoves, PartialTransfers) {
    std::int64_t o = order(t1, "kitchen", "Mert");
    std::int64_t l1 = line(o, soup, 1);
    std::int64_t l2 = line(o, tea, 2);
    payment(o, 300);
    // Selecting by menu item reaches only l1, the one soup line at this point. The flag and the
    // note are set so that the check after the move can tell a moved line from one built afresh.
    exec("UPDATE order_items SET is_comp = 1, item_note = 'hot' WHERE menu_item_id = " +
         std::to_string(soup));

    auto r = post(path(t1, "transfer"),
                  "{\"target_table_id\":" + std::to_string(t2) + ",\"order_item_ids\":[" + std::to_string(l1) + "]}");
    ASSERT_EQ(r.status, 200);
    std::int64_t moved_to = value("SELECT order_id FROM order_items WHERE id = ?1", l1);
    // A new order, unlike a whole transfer, where the order id stays the same.
    EXPECT_NE(moved_to, o);
    EXPECT_EQ(table_of(moved_to), t2);
    EXPECT_EQ(text("SELECT status || '/' || server_name FROM orders WHERE id = ?1", moved_to), "kitchen/Mert");
    EXPECT_EQ(text("SELECT is_comp || '/' || paid_qty || '/' || item_note FROM order_items WHERE id = ?1", l1), "1/0/hot");
    EXPECT_EQ(value("SELECT order_id FROM order_items WHERE id = ?1", l2), o);
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments WHERE order_id = ?1", o), 1);
    EXPECT_EQ(events(), std::vector<std::string>{"order_transferred"});

    // Ids of another order's lines move nothing.
    std::int64_t foreign = line(order(t3), soup, 1);
    // The path names t1 but the chosen line belongs to t3's order, so the request has no line of
    // its own to move. It must be refused rather than reach into the other order.
    r = post(path(t1, "transfer"), "{\"target_table_id\":" + std::to_string(t3) + ",\"order_item_ids\":[" +
                                       std::to_string(foreign) + ", 0]}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(value("SELECT order_id FROM order_items WHERE id = ?1", l2), o);
    EXPECT_TRUE(events().empty());

    // rfind with position 0 tests for a prefix: it gives 0 only if the body starts with that text.
    // The rest of the message is left unchecked.
    EXPECT_EQ(post(path(t1, "transfer"), "{\"order_item_ids\":[1,2]}").body.rfind("Json deserialize error: ", 0), 0u);
    EXPECT_EQ(post(path(t1, "transfer"), "[4]").status, 400);
    // A table id sent as a string is refused, not converted to a number.
    EXPECT_EQ(post(path(t1, "transfer"), "{\"target_table_id\":\"4\"}").status, 400);
}

// A merge empties the source into the target and deletes the source order. Lines equal in item,
// options, price and comp flag are added together, the others move over as they are, and payments
// and customer tabs are pointed at the target order.
TEST_F(TableMoves, MergeFoldsLinesPaymentsAndTabs) {
    std::int64_t src = order(t1, "open");
    std::int64_t dst = order(t2, "kitchen");
    // Same item, same empty options and same default price of 500 as target_soup, so this line is
    // folded into that one.
    std::int64_t absorbed = line(src, soup, 2);
    // Different options make this a different line, so its price of 650 does not clash with the
    // plain soup at 500.
    line(src, soup, 1, 650, "Large");
    line(src, tea, 1, 300);
    std::int64_t target_soup = line(dst, soup, 1);
    exec("UPDATE order_items SET is_comp = 1 WHERE menu_item_id = " + std::to_string(tea));
    // One of the two soups is already paid. The fold has to add paid units as well as quantities,
    // or the joined line would ask for that soup again.
    exec("UPDATE order_items SET paid_qty = 1 WHERE id = " + std::to_string(absorbed));
    payment(src, 500);
    payment(dst, 200);
    std::int64_t ann = insert("INSERT INTO customers (name, created_at) VALUES ('Ann', 'x')");
    insert("INSERT INTO customer_tabs (tab_uid, customer_id, order_id, amount_cents, created_at) "
           "VALUES ('tab-1', ?1, ?2, 1500, 'x')",
           ann, src);

    auto r = post(path(t1, "merge"), "{\"target_table_id\":" + std::to_string(t2) + "}");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":true}");
    EXPECT_EQ(events(), std::vector<std::string>{"order_merged"});
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE id = ?1", src), 0);
    // The target's status wins; the source was only open.
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", dst), "kitchen");
    // 2 from the source plus 1 already there.
    EXPECT_EQ(value("SELECT quantity FROM order_items WHERE id = ?1", target_soup), 3);
    // 1 paid on the source line plus 0 on the target line, so two of the three soups are still
    // owed.
    EXPECT_EQ(value("SELECT paid_qty FROM order_items WHERE id = ?1", target_soup), 1);
    EXPECT_EQ(value("SELECT quantity FROM order_items WHERE order_id = ?1 AND options_text = 'Large'", dst), 1);
    EXPECT_EQ(value("SELECT is_comp FROM order_items WHERE order_id = ?1 AND menu_item_id = ?2", dst, tea), 1);
    // 500 from the source plus 200 of the target's own.
    EXPECT_EQ(value("SELECT SUM(amount_cents) FROM order_payments WHERE order_id = ?1", dst), 700);
    EXPECT_EQ(text("SELECT tab_uid FROM customer_tabs WHERE order_id = ?1", dst), "tab-1");
}

// The most ordinary transfer: two teas moved to a table that already has teas join its line;
// a free tea stays a line of its own.
TEST_F(TableMoves, PartialTransferJoinsAnEqualLine) {
    std::int64_t src = order(t1);
    std::int64_t teas = line(src, tea, 2, 300);
    // Matches the target's Limon line in item, options and price; only the comp flag set below
    // keeps the two apart.
    std::int64_t free_tea = line(src, tea, 1, 300, "Limon");
    // This soup stays behind so that the choice is partial. If every line were chosen, the
    // occupied t2 would refuse the transfer.
    line(src, soup, 1);
    std::int64_t dst = order(t2);
    std::int64_t there = line(dst, tea, 3, 300);
    line(dst, tea, 1, 300, "Limon");
    exec("UPDATE order_items SET is_comp = 1 WHERE id = " + std::to_string(free_tea));

    auto r = post(path(t1, "transfer"), "{\"target_table_id\":" + std::to_string(t2) + ",\"order_item_ids\":[" +
                                            std::to_string(teas) + "," + std::to_string(free_tea) + "]}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(events(), std::vector<std::string>{"order_transferred"});
    // 3 on the table plus 2 moved. The joined line keeps the target's row id, and the source's row
    // is gone.
    EXPECT_EQ(value("SELECT quantity FROM order_items WHERE id = ?1", there), 5);
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_items WHERE id = ?1", teas), 0);
    // A line that finds no equal keeps its row id and merely changes order.
    EXPECT_EQ(text("SELECT order_id || '/' || is_comp FROM order_items WHERE id = ?1", free_tea),
              std::to_string(dst) + "/1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_items WHERE order_id = ?1", src), 1);
    // The joined teas, the charged Limon and the free Limon. Folding the free one into the charged
    // one would leave two lines and put a price on a gift.
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_items WHERE order_id = ?1", dst), 3);
}

TEST_F(TableMoves, MovesThatWouldPartMoneyFromItsLinesAreRefused) {
    std::int64_t src = order(t1);
    std::int64_t paid_soup = line(src, soup, 1);
    std::int64_t teas = line(src, tea, 2);
    exec("UPDATE order_items SET paid_qty = 1 WHERE id = " + std::to_string(paid_soup));
    // The soup at 500 with 10 % tax on top.
    payment(src, 550);
    std::int64_t dst = order(t2);
    // A tea at happy-hour price on the target would take the source's teas at that price.
    std::int64_t cheap_tea = line(dst, tea, 1, 100);
    // Shared by the partial transfer and the merge, which refuse for the same reason: 500 for a
    // tea on the source against 100 on the target.
    const std::string prices = "The same item is on both tables at different prices; change one of them first";
    struct Case {
        std::string target, body, error;
    } cases[] = {
        {path(t1, "transfer"), "{\"target_table_id\":" + std::to_string(t3) + ",\"order_item_ids\":[" +
             std::to_string(paid_soup) + "]}",
         "A line that is already paid cannot be moved; its payment stays with this table"},
        {path(t1, "transfer"), "{\"target_table_id\":" + std::to_string(t2) + ",\"order_item_ids\":[" +
             std::to_string(teas) + "]}",
         prices},
        {path(t1, "merge"), "{\"target_table_id\":" + std::to_string(t2) + "}", prices},
    };
    // No reset between cases: they share the same rows, which works because each request is
    // refused and leaves them unchanged.
    for (const auto& c : cases) {
        auto r = post(c.target, c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        // Compared as parsed JSON, so only the content of the answer counts, not its spacing.
        EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json({{"error", c.error}})) << c.body;
    }
    EXPECT_EQ(value("SELECT quantity FROM order_items WHERE id = ?1", cheap_tea), 1);
    // The paid soup is no obstacle to a merge as such, since a merge brings the payments along;
    // there it is the tea price that stops the move.
    EXPECT_EQ(value("SELECT order_id FROM order_items WHERE id = ?1", paid_soup), src);
    EXPECT_EQ(value("SELECT order_id FROM order_items WHERE id = ?1", teas), src);
    // The refused transfer to the empty t3 must not leave a newly opened order behind.
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders"), 2);
    EXPECT_TRUE(events().empty());
}

// A table paid into at 10 % (the rate it keeps) and one rung up after the venue moved to 20 %:
// one bill comes to 242.00, the other to 264.00. Merged either way, one of them would be
// repriced, so the merge is refused and both stay as they were; the tables close at their own
// totals.
TEST_F(TableMoves, AMergeNeverRepricesABillPaidIntoAtAnotherRate) {
    std::int64_t burger = item("Burger", 22000);
    std::int64_t kept = order(t1, "kitchen");
    line(kept, burger, 1, 22000);
    // The amount is in whole currency units while the database holds cents: 100 is stored as 10000
    // and leaves 14200 of the 24200 open. This first payment is what fixes the order's rate at 10
    // %.
    ASSERT_EQ(post("/api/orders/" + std::to_string(t1) + "/pay", R"({"payment_method":"Cash","amount":100})").status,
              200);
    ASSERT_EQ(value("SELECT tax_rate_percent FROM orders WHERE id = ?1", kept), 10);
    exec("UPDATE pos_settings SET tax_rate_percent = 20 WHERE id = 1");
    // The update above went past the settings cache; without this call the server could go on
    // using 10 % for the second table.
    db::invalidate_settings_cache(db);
    std::int64_t later = order(t2, "kitchen");
    line(later, burger, 1, 22000);
    // Drops earlier messages, so the empty list expected after the refusals speaks for the merges
    // alone.
    events();

    const nlohmann::json refused = {{"error", db::kTaxRatesDiffer}};
    // Tried in both directions, because the rates clash whichever of the two orders would be kept.
    for (auto [from, to] : {std::pair{t1, t2}, std::pair{t2, t1}}) {
        auto r = post(path(from, "merge"), "{\"target_table_id\":" + std::to_string(to) + "}");
        EXPECT_EQ(r.status, 400) << from;
        EXPECT_EQ(nlohmann::json::parse(r.body), refused) << r.body;
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE id IN (?1, ?2)", kept, later), 2);
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_items WHERE order_id = ?1", kept), 1);
    // The query has no filter on purpose: the single payment row in the database must still belong
    // to the first order.
    EXPECT_EQ(value("SELECT order_id FROM order_payments"), kept);
    EXPECT_TRUE(events().empty());

    // 22000 plus 10 % is 24200 and 22000 plus 20 % is 26400. A payment without an amount takes all
    // that is left, so it closes each order and frees both tables for the merge below.
    for (auto [t, o, total] : {std::tuple{t1, kept, 24200}, std::tuple{t2, later, 26400}}) {
        ASSERT_EQ(post("/api/orders/" + std::to_string(t) + "/pay", R"({"payment_method":"Card"})").status, 200);
        EXPECT_EQ(value("SELECT total_cents FROM orders WHERE id = ?1", o), total);
    }

    // Unpaid, both bills follow the venue's rate: they merge.
    std::int64_t a = order(t1), b = order(t2);
    line(a, burger, 1, 22000);
    line(b, burger, 1, 22000);
    EXPECT_EQ(post(path(t1, "merge"), "{\"target_table_id\":" + std::to_string(t2) + "}").status, 200);
    // 1 + 1 on one line: same item, options and price, and no payment on either side to hold a
    // rate.
    EXPECT_EQ(value("SELECT quantity FROM order_items WHERE order_id = ?1", b), 2);
}

// A merge of whole orders needs two different tables, each with an active order. With chosen lines
// the target may be empty, and an order is opened there for them.
TEST_F(TableMoves, MergeRefusalsAndMergeOfChosenLines) {
    const std::string refused = "{\"error\":\"Both tables must have active orders\"}";
    std::int64_t src = order(t1);
    std::int64_t l1 = line(src, soup, 1);
    line(src, tea, 1);
    // A closed order does not count as active, so t3 is no valid target although it has an order
    // row.
    order(t3, "closed");
    // The closed table, the source itself and a table that does not exist all get the same 400; a
    // transfer answers 404 for the last of these.
    for (std::int64_t target : {t3, t1, std::int64_t{999}}) {
        auto r = post(path(t1, "merge"), "{\"target_table_id\":" + std::to_string(target) + "}");
        EXPECT_EQ(r.status, 400) << target;
        EXPECT_EQ(r.body, refused);
    }
    // The rule holds for the source too: here t2 is the one without an order.
    EXPECT_EQ(post(path(t2, "merge"), "{\"target_table_id\":" + std::to_string(t1) + "}").body, refused);
    EXPECT_TRUE(events().empty());

    // With chosen lines a merge is their transfer, announced as a merge.
    auto r = post(path(t1, "merge"), "{\"target_table_id\":" + std::to_string(t2) + ",\"order_item_ids\":[" +
                                         std::to_string(l1) + "]}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(table_of(value("SELECT order_id FROM order_items WHERE id = ?1", l1)), t2);
    // The tea was not chosen, so the source order lives on with it.
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE id = ?1", src), 1);
    EXPECT_EQ(events(), std::vector<std::string>{"order_merged"});
    line(src, soup, 1);
    r = post(path(t1, "merge"), "{\"target_table_id\":" + std::to_string(t3) + ",\"order_item_ids\":[424242]}");
    // The refusal keeps the merge's wording, although chosen lines take the way of a transfer.
    EXPECT_EQ(r.body, refused);
}

// A reservation note belongs to the table and is independent of its order. Notes are trimmed, and
// a blank one clears the reservation; null or a missing member is an error that leaves the stored
// note alone.
TEST_F(TableMoves, Reservation) {
    std::string reserve = "/api/tables/" + std::to_string(t1) + "/reserve";
    std::int64_t o = order(t1);
    // The cases run in sequence on one table, so a refused request must show the note stored
    // before it: Bob stays through the null and the missing member.
    struct Case {
        std::string body;
        int status;
        std::string stored;
    } cases[] = {
        {R"({"reserved_note":"  Ayşe, 20:00, 4 people  "})", 200, "Ayşe, 20:00, 4 people"},
        {R"({"reserved_note":"  Ayşe, 20:00, 4 people  "})", 200, "Ayşe, 20:00, 4 people"},
        {R"({"reserved_note":"   "})", 200, ""},
        {R"({"reserved_note":"Bob"})", 200, "Bob"},
        {R"({"reserved_note":null})", 400, "Bob"},
        {R"({"other":1})", 400, "Bob"},
        {R"({"reserved_note":""})", 200, ""},
    };
    for (const auto& c : cases) {
        auto r = post(reserve, c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(text("SELECT reserved_note FROM tables_rooms WHERE id = ?1", t1), c.stored) << c.body;
        // Each accepted request is announced once, even the second one, which stores the same note
        // again.
        EXPECT_EQ(events(), c.status == 200 ? std::vector<std::string>{"order_updated"} : std::vector<std::string>{});
    }
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "open");
    auto missing = post("/api/tables/999/reserve", R"({"reserved_note":"x"})");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "{\"error\":\"Table not found\"}");
    EXPECT_TRUE(events().empty());
}

TEST_F(TableMoves, SendToKitchenPrintsWhatThisTableSent) {
    testsupport::FakePrinter kitchen;
    // Station and printer role have to agree for a ticket to find its printer, hence Kitchen in
    // both.
    exec("UPDATE menu_items SET station = 'Kitchen'; UPDATE printer_settings SET auto_print_kitchen = 1;");
    db::invalidate_printer_cache(db);
    // The printer's address goes into the name column; that is how the server reaches the fake
    // one.
    std::int64_t printer = insert("INSERT INTO printers (name, role) VALUES (?1, 'Kitchen')", kitchen.address());
    exec("UPDATE tables_rooms SET name = 'Garden 7' WHERE id = " + std::to_string(t1));
    // Another table's order already in the kitchen, stamped later than any send of today.
    std::int64_t waiting = order(t2, "kitchen");
    line(waiting, tea, 1);
    // If the send took the most recently changed kitchen order instead of this table's own, the
    // far-future stamp would make it pick t2's. The ticket must name Garden 7.
    exec("UPDATE orders SET updated_at = '9999-01-01T00:00:00Z' WHERE id = " + std::to_string(waiting));
    std::int64_t o = order(t1);
    line(o, soup, 2);

    // Posts an empty body and returns the raw answer, which the checks compare as exact text, key
    // order included.
    auto answer = [&](std::int64_t table_id) {
        auto r = post(path(table_id, "send-kitchen"), "");
        EXPECT_EQ(r.status, 200);
        return r.body;
    };
    EXPECT_EQ(answer(t1), "{\"no_printer\":false,\"ok\":true,\"printed\":1,\"sent\":true}");
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "kitchen");
    auto jobs = kitchen.wait_for(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_NE(jobs[0].find("Garden 7"), std::string::npos);
    EXPECT_EQ(events(), std::vector<std::string>{"kitchen_ticket"});

    // Sent already, or nothing at the table: nothing prints, the answer says nothing was new,
    // the event still goes out.
    EXPECT_EQ(answer(t1), "{\"no_printer\":false,\"ok\":true,\"printed\":0,\"sent\":false}");
    EXPECT_EQ(answer(t3), "{\"no_printer\":false,\"ok\":true,\"printed\":0,\"sent\":false}");
    // One event for each of the two sends, although neither had anything to print.
    EXPECT_EQ(events(), (std::vector<std::string>{"kitchen_ticket", "kitchen_ticket"}));

    line(order(t3), soup, 1);
    exec("UPDATE printer_settings SET auto_print_kitchen = 0");
    db::invalidate_printer_cache(db);
    // With automatic printing off the order still counts as sent, and no_printer stays false
    // because no printer was asked for.
    EXPECT_EQ(answer(t3), "{\"no_printer\":false,\"ok\":true,\"printed\":0,\"sent\":true}");
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE table_id = ?1 AND status = 'kitchen'", t3), 1);

    line(order(t3), soup, 1);
    exec("UPDATE printer_settings SET auto_print_kitchen = 1; DELETE FROM printers WHERE id = " + std::to_string(printer));
    db::invalidate_printer_cache(db);
    // no_printer turns true only now: printing is wanted and no printer is left. The order goes to
    // the kitchen all the same.
    EXPECT_EQ(answer(t3), "{\"no_printer\":true,\"ok\":true,\"printed\":0,\"sent\":true}");
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE table_id = ?1 AND status = 'kitchen'", t3), 2);
    // Counts the whole test: only the very first send reached the printer.
    EXPECT_EQ(kitchen.received().size(), 1u);
}

// Follows one order through several sends. The first prints it whole; each later one prints only
// the quantities not yet sent, and the kitchen display marks just those as new.
TEST_F(TableMoves, LaterRoundsReachTheKitchenAsAdditions) {
    testsupport::FakePrinter kitchen;
    exec("UPDATE menu_items SET station = 'Kitchen'; UPDATE printer_settings SET auto_print_kitchen = 1;");
    db::invalidate_printer_cache(db);
    insert("INSERT INTO printers (name, role) VALUES (?1, 'Kitchen')", kitchen.address());
    std::int64_t cake = item("Cake", 900);
    // ASSERT_EQ returns from the function it stands in, so this lambda must return void, and a
    // failure ends the lambda, not the test.
    auto add = [&](std::int64_t menu_item, int n) {
        ASSERT_EQ(post(path(t1, "items"), "{\"menu_item_id\":" + std::to_string(menu_item) +
                                              ",\"delta\":" + std::to_string(n) + "}").status, 200);
    };
    auto send = [&] { return nlohmann::json::parse(post(path(t1, "send-kitchen"), "").body); };
    // The kitchen display's card of the order: each line as "<qty> × <name>", with " NEW" or
    // " NEW +n" after the lines the latest addition brought.
    auto kds_lines = [&] {
        std::string html = get("/kds").body, out;
        // Reading starts at the grid so that bold text elsewhere on the page is not taken for a
        // line. A page without a grid gives an empty string.
        const std::size_t grid = html.find("kds-grid");
        html = grid == std::string::npos ? std::string() : html.substr(grid);
        const std::string open = "<strong>";
        for (std::size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
            std::size_t end = html.find("</div>", at);
            std::string line = html.substr(at, end - at);
            std::string shown = line.substr(open.size(), line.find("</strong>") - open.size());
            if (line.find("kds-new") != std::string::npos) {
                shown += " NEW";
                // The + 6 skips the tag itself and keeps the blank after it: from "<span>
                // +1</span>" it takes " +1", which makes "3 × Soup NEW +1".
                auto plus = line.find("<span> +");
                if (plus != std::string::npos)
                    shown += line.substr(plus + 6, line.find("</span>", plus) - plus - 6);
            }
            out += shown + ";";
        }
        return out;
    };
    auto pickup_ready = [&] {
        std::string html = get("/pickup").body;
        return html.find("pickup-card-ready\"><span class=\"pickup-code\">#") != std::string::npos;
    };

    // The first send prints the whole order, as it always did.
    add(soup, 2);
    auto first = send();
    EXPECT_EQ(first["printed"], 1);
    EXPECT_EQ(first["sent"], true);
    auto jobs = kitchen.wait_for(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_NE(jobs[0].find("\n2x Soup\n"), std::string::npos);
    EXPECT_EQ(jobs[0].find("ADDITION"), std::string::npos);
    const std::int64_t o = value("SELECT id FROM orders WHERE table_id = ?1", t1);

    // Nothing new: nothing prints and the answer says so.
    auto again = send();
    EXPECT_EQ(again["sent"], false);
    EXPECT_EQ(again["printed"], 0);
    EXPECT_EQ(again["no_printer"], false);

    // What is added but not sent is not on the kitchen's card yet.
    add(soup, 1);
    add(tea, 1);
    EXPECT_EQ(kds_lines(), "2 × Soup;");
    auto second = send();
    EXPECT_EQ(second["printed"], 1);
    EXPECT_EQ(second["sent"], true);
    jobs = kitchen.wait_for(2);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_NE(jobs[1].find("TICKET =======\n+++ EK S\x98PAR\x98\x9E +++\nOrder #" + std::to_string(o)),
              std::string::npos);
    EXPECT_NE(jobs[1].find("\n+1x Soup\n"), std::string::npos);
    EXPECT_NE(jobs[1].find("\n+1x Tea\n"), std::string::npos);
    // Two soups were sent and there are now three, so the ticket carries the difference of one,
    // neither the new total nor the old quantity.
    EXPECT_EQ(jobs[1].find("3x Soup"), std::string::npos);
    EXPECT_EQ(jobs[1].find("2x Soup"), std::string::npos);
    // The soup line was partly known to the kitchen and shows how many were added; the tea is new
    // as a whole and needs no number.
    EXPECT_EQ(kds_lines(), "3 × Soup NEW +1;1 × Tea NEW;");

    // A ready order that gets more food goes back to the kitchen and off the pickup board's
    // ready column; the next addition alone is new.
    ASSERT_TRUE(db::mark_order_ready(db, o));
    EXPECT_TRUE(pickup_ready());
    EXPECT_EQ(kds_lines(), "");
    add(cake, 1);
    // Adding food alone does not pull the order back; the send does.
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "ready");
    auto third = send();
    EXPECT_EQ(third["printed"], 1);
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "kitchen");
    EXPECT_FALSE(pickup_ready());
    jobs = kitchen.wait_for(3);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_NE(jobs[2].find("\n+1x Cake\n"), std::string::npos);
    EXPECT_EQ(jobs[2].find("Soup"), std::string::npos);
    // Each send replaces the previous marks, so soup and tea lose theirs.
    EXPECT_EQ(kds_lines(), "3 × Soup;1 × Tea;1 × Cake NEW;");

    // A line cut below what the kitchen had and raised again reaches it once more.
    ASSERT_EQ(post(path(t1, "items"), "{\"order_item_id\":" +
                   std::to_string(value("SELECT id FROM order_items WHERE order_id = ?1 AND menu_item_id = ?2", o, soup)) +
                   ",\"delta\":-1}").status, 200);
    add(soup, 1);
    // Three soups were sent, then 2, then 3 again. The cut must lower the sent count as well; were
    // it still 3, the raise would leave no difference and print nothing.
    EXPECT_EQ(send()["printed"], 1);
    jobs = kitchen.wait_for(4);
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_NE(jobs[3].find("\n+1x Soup\n"), std::string::npos);
    EXPECT_EQ(kitchen.received().size(), 4u);
}

// Merging must keep apart what the kitchen already has and what it has not: the target's two soups
// were sent, the soup and the tea coming from the open order were not.
TEST_F(TableMoves, LinesOfAnOpenOrderMergedIntoOneInTheKitchenAreItsAddition) {
    std::int64_t sent = order(t1, "kitchen");
    line(sent, soup, 2);  // from before sends were counted: all sent
    std::int64_t waiting = order(t2, "open");
    // Added by request at the menu price of 500, the same as line() writes by default, so the
    // merge is not stopped by a price difference.
    ASSERT_EQ(post(path(t2, "items"), "{\"menu_item_id\":" + std::to_string(soup) + ",\"delta\":1}").status, 200);
    line(waiting, tea, 1);
    ASSERT_EQ(post(path(t2, "merge"), "{\"target_table_id\":" + std::to_string(t1) + "}").status, 200);
    // Called directly, not over HTTP, because the ticket's addition flag and quantities are not
    // part of the HTTP answer.
    auto tickets = db::send_table_to_kitchen(db, t1);
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_TRUE(tickets[0].addition);
    std::string got;
    for (const auto& l : tickets[0].items) got += std::to_string(l.quantity) + "x" + std::to_string(l.menu_item_id) + ";";
    // One soup, not three: the two sent before the merge are left out.
    EXPECT_EQ(got, "1x" + std::to_string(soup) + ";1x" + std::to_string(tea) + ";");
}

}  // namespace
}  // namespace korvel::testing
