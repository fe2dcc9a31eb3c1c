// The order line and order details endpoints, and the session and right every table endpoint
// asks for, over real HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "table_venue.hpp"

namespace korvel::testing {
namespace {

using testsupport::http_get;
using testsupport::http_post_json;

// Each test starts with two tables and a soup at 5.00 with ten in stock. Requests go to the first
// table, while the second serves for lines that belong elsewhere.
class OrderLines : public TableVenue {
protected:
    std::int64_t t1 = table("T1"), t2 = table("T2");
    std::int64_t soup = item("Soup", 500, 10);
    // This must stay below t1, because members are initialised in the order of their declaration.
    std::string items_path = "/api/orders/" + std::to_string(t1) + "/items";

    // A deleted line gives -1, which the tests use as their mark for a line that is gone.
    std::int64_t qty(std::int64_t line_id) {
        return value("SELECT quantity FROM order_items WHERE id = ?1", line_id);
    }
    std::int64_t stock() { return value("SELECT stock_qty FROM menu_items WHERE id = ?1", soup); }
};

// Each route is tried twice: without a session it answers 401, and with a session but without the
// right it answers 403. The bodies are well formed, so a refusal cannot be put down to bad input.
TEST_F(OrderLines, EveryTableEndpointNeedsASessionAndTheTerminalRight) {
    std::string t = std::to_string(t1);
    struct Route {
        std::string method, target, body;
    } routes[] = {
        {"POST", "/api/orders/" + t + "/items", "{\"menu_item_id\":1}"},
        {"POST", "/api/orders/" + t + "/meta", "{}"},
        {"POST", "/api/orders/" + t + "/send-kitchen", ""},
        {"POST", "/api/orders/" + t + "/transfer", "{\"target_table_id\":1}"},
        {"POST", "/api/orders/" + t + "/merge", "{\"target_table_id\":1}"},
        {"POST", "/api/tables/" + t + "/reserve", "{\"reserved_note\":\"x\"}"},
        {"GET", "/api/customers/search?q=a", ""},
    };
    for (const auto& r : routes) {
        auto anon = r.method == "GET" ? http_get(server.base_url(), r.target)
                                      : http_post_json(server.base_url(), r.target, r.body);
        EXPECT_EQ(anon.status, 401) << r.target;
    }
    // An open order with a line gives the send, transfer and merge requests something they could
    // change if they got through.
    std::int64_t o = order(t1);
    line(o, soup, 1);
    exec("UPDATE staff_members SET can_pos = 0");
    for (const auto& r : routes) {
        auto resp = r.method == "GET" ? get(r.target) : post(r.target, r.body);
        EXPECT_EQ(resp.status, 403) << r.target;
        EXPECT_TRUE(nlohmann::json::parse(resp.body).contains("error")) << r.target;
    }
    // The status codes alone would not show a handler that acted first and refused afterwards. The
    // order count, the reservation note and the empty event list do.
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE status = 'open'"), 1);
    EXPECT_EQ(text("SELECT reserved_note FROM tables_rooms WHERE id = ?1", t1), "");
    EXPECT_TRUE(events().empty());
    // The QR image asks for no staff right.
    EXPECT_EQ(get("/api/qr-svg?text=a").status, 200);
}

// Each case starts from a line of 2 with 10 in stock, the note "hot" and the comp flag set. Stock
// moves against the change in quantity: going from 2 to 5 leaves 7, and removing the line gives
// 12.
TEST_F(OrderLines, ChangingALine) {
    // When quantity and delta are both sent, quantity wins, so 5 with -4 gives 5. A null note
    // counts as not sent and keeps the old one, while an empty note clears it. A quantity that
    // reaches zero deletes the line.
    struct Case {
        std::string body;  // $ stands for the line's id
        std::int64_t quantity;  // -1: the line is gone
        std::int64_t stock;
        std::string note;
        std::int64_t comp;
    } cases[] = {
        {R"({"order_item_id":$,"delta":1})", 3, 9, "hot", 1},
        {R"({"order_item_id":$,"delta":-2})", -1, 12, "", 0},
        {R"({"order_item_id":$,"quantity":0})", -1, 12, "", 0},
        {R"({"order_item_id":$,"quantity":5,"delta":-4})", 5, 7, "hot", 1},
        {R"({"order_item_id":$,"quantity":2,"item_note":""})", 2, 10, "", 1},
        {R"({"order_item_id":$,"quantity":2,"item_note":null})", 2, 10, "hot", 1},
        {R"({"order_item_id":$,"quantity":2,"item_note":"  cold "})", 2, 10, "cold", 1},
        {R"({"order_item_id":$,"quantity":2,"is_comp":false})", 2, 10, "hot", 0},
        // A note and a comp flag are applied with a step, and the flag alone changes the line.
        {R"({"order_item_id":$,"delta":1,"is_comp":false,"item_note":"x"})", 3, 9, "x", 0},
        {R"({"order_item_id":$,"is_comp":false})", 2, 10, "hot", 0},
        {R"({"order_item_id":$,"menu_item_id":$})", 2, 10, "hot", 1},  // a step of nothing; no add
    };
    for (const auto& c : cases) {
        // Lines go before the orders they belong to, and the stock is reset because the previous
        // case moved it.
        exec("DELETE FROM order_items; DELETE FROM orders; UPDATE menu_items SET stock_qty = 10;");
        std::int64_t o = order(t1, "kitchen");
        std::int64_t id = line(o, soup, 2);
        exec("UPDATE order_items SET item_note = 'hot', is_comp = 1");
        std::string body = c.body;
        // One body holds the placeholder twice, so the search runs until none is left. The id put
        // in contains only digits, so the loop ends.
        for (auto p = body.find('$'); p != std::string::npos; p = body.find('$'))
            body.replace(p, 1, std::to_string(id));
        // Reading the events also clears them, so the check below sees only what this request
        // sent.
        events();

        auto r = post(items_path, body);
        EXPECT_EQ(r.status, 200) << body;
        EXPECT_EQ(r.body, "{\"ok\":true}");
        EXPECT_EQ(qty(id), c.quantity) << body;
        EXPECT_EQ(stock(), c.stock) << body;
        // The count shows that a removed line is really deleted, and that a menu_item_id sent
        // along with a line id adds no second line.
        EXPECT_EQ(value("SELECT COUNT(*) FROM order_items"), c.quantity < 0 ? 0 : 1) << body;
        // A deleted line has no note or flag left to read.
        if (c.quantity > 0) {
            EXPECT_EQ(text("SELECT item_note FROM order_items WHERE id = ?1", id), c.note) << body;
            EXPECT_EQ(value("SELECT is_comp FROM order_items WHERE id = ?1", id), c.comp) << body;
        }
        // One event is sent in every case, even for the step of nothing.
        EXPECT_EQ(events(), std::vector<std::string>{"order_updated"}) << body;
    }
}

// Six terminals send five steps each. A step that read the quantity and wrote it back without
// protection would lose some of the others: all 30 must arrive, taking the line from 1 to 31 and
// the stock from 100 to 70.
TEST_F(OrderLines, SimultaneousStepsAllCount) {
    std::int64_t id = line(order(t1), soup, 1);
    // The usual ten in stock would not cover the 30 steps.
    exec("UPDATE menu_items SET stock_qty = 100");
    std::string body = "{\"order_item_id\":" + std::to_string(id) + ",\"delta\":1}";
    std::vector<std::thread> terminals;
    // The counter is shared by all the threads, so it has to be atomic. The responses are counted
    // here and checked once the threads are done.
    std::atomic<int> ok{0};
    for (int t = 0; t < 6; ++t)
        terminals.emplace_back([&] {
            for (int i = 0; i < 5; ++i) ok += post(items_path, body).status == 200;
        });
    // The joins must come before the checks, both for the totals and because the threads use local
    // variables by reference.
    for (auto& t : terminals) t.join();
    EXPECT_EQ(ok, 30);
    EXPECT_EQ(qty(id), 31);
    EXPECT_EQ(stock(), 70);
}

// The three ids stand for a line of a closed order at this table, a line of another table's open
// order, and a line that does not exist. Each request still answers 200 and sends its event, but
// no quantity and no stock changes.
TEST_F(OrderLines, LinesOutsideTheTablesActiveOrdersAreLeftAlone) {
    std::int64_t closed = line(order(t1, "closed"), soup, 2);
    std::int64_t elsewhere = line(order(t2, "open"), soup, 2);
    for (std::int64_t id : {closed, elsewhere, std::int64_t{987654}}) {
        // Setting a quantity and stepping by a delta are both tried, since either could reach a
        // line it should not.
        for (std::string change : {"\"quantity\":0", "\"delta\":3"}) {
            std::string body = "{\"order_item_id\":" + std::to_string(id) + "," + change + "}";
            auto r = post(items_path, body);
            EXPECT_EQ(r.status, 200) << body;
            EXPECT_EQ(events(), std::vector<std::string>{"order_updated"});
        }
    }
    EXPECT_EQ(qty(closed), 2);
    EXPECT_EQ(qty(elsewhere), 2);
    EXPECT_EQ(stock(), 10);
}

TEST_F(OrderLines, AddingItems) {
    std::int64_t group = insert(
        "INSERT INTO menu_option_groups (menu_item_id, title) VALUES (?1, 'Size')", soup);
    std::int64_t large = insert(
        "INSERT INTO menu_option_items (group_id, name, extra_price_cents) VALUES (?1, 'Large', 150)", group);
    // The number added comes from delta, or is one without it: delta 3 with quantity 7 adds 3. A
    // comp flag is ignored on an add, and a blank server name falls back to "Cashier". Unknown
    // option ids are skipped, and known ones add to the price: 500 + 150 = 650.
    struct Case {
        std::string body;
        std::int64_t quantity;  // of the new line; 0: nothing added
        std::string options;
        std::int64_t unit;
        std::string server;
    } cases[] = {
        {R"({"menu_item_id":$})", 1, "", 500, "Cashier"},
        {R"({"menu_item_id":$,"delta":3,"quantity":7,"is_comp":true,"server_name":"   "})", 3, "", 500, "Cashier"},
        {R"({"menu_item_id":$,"delta":0})", 0, "", 0, ""},
        {R"({"menu_item_id":$,"delta":-2})", 0, "", 0, ""},
        {R"({"menu_item_id":$,"option_ids":[)" + std::to_string(large) + R"(,99999],"server_name":" Ali "})",
         1, "Large", 650, "Ali"},
        {R"({"menu_item_id":$,"option_ids":null,"server_name":""})", 1, "", 500, "Cashier"},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM order_items; DELETE FROM orders; UPDATE menu_items SET stock_qty = 10;");
        std::string body = c.body;
        // A single replacement is enough here, as each body holds the placeholder once.
        body.replace(body.find('$'), 1, std::to_string(soup));
        events();
        auto r = post(items_path, body);
        EXPECT_EQ(r.status, 200) << body;
        EXPECT_EQ(events(), std::vector<std::string>{"order_updated"}) << body;
        EXPECT_EQ(stock(), 10 - c.quantity) << body;
        // An add of zero or less must not leave an empty order behind, although the request
        // succeeds and its event is sent.
        if (c.quantity == 0) {
            EXPECT_EQ(value("SELECT COUNT(*) FROM orders"), 0) << body;
            continue;
        }
        EXPECT_EQ(text("SELECT status FROM orders WHERE table_id = ?1", t1), "open") << body;
        EXPECT_EQ(text("SELECT server_name FROM orders WHERE table_id = ?1", t1), c.server) << body;
        EXPECT_EQ(value("SELECT quantity FROM order_items"), c.quantity) << body;
        EXPECT_EQ(value("SELECT is_comp FROM order_items"), 0) << body;
        EXPECT_EQ(text("SELECT options_text FROM order_items"), c.options) << body;
        EXPECT_EQ(value("SELECT unit_price_cents FROM order_items"), c.unit) << body;
    }
    // A second add of the same item joins the line of the table's active order.
    post(items_path, "{\"menu_item_id\":" + std::to_string(soup) + "}");
    // The last case of the loop left one soup without options, and this add makes it two. The
    // check therefore depends on that case staying last and adding exactly one.
    EXPECT_EQ(value("SELECT quantity FROM order_items WHERE options_text = ''"), 2);
}

// "One soup on the house, the next ones charged": the terminal rings up a charged line beside
// the free one, and a charged line made free joins the free one.
TEST_F(OrderLines, AChargedLineBesideTheFreeLineOfAnItem) {
    const std::string add = "{\"menu_item_id\":" + std::to_string(soup) + "}";
    ASSERT_EQ(post(items_path, add).status, 200);
    // The query needs no condition because this is the only line so far.
    std::int64_t free_soup = value("SELECT id FROM order_items");
    // The quantity is sent unchanged, so only the comp flag moves and the stock stays as it was.
    ASSERT_EQ(post(items_path, "{\"order_item_id\":" + std::to_string(free_soup) + ",\"quantity\":1,\"is_comp\":true}")
                  .status,
              200);
    // The first add must open a new charged line, because the free one may not take it. The second
    // add must then join that charged line and not open a third.
    for (int i = 0; i < 2; ++i) {
        auto r = post(items_path, add);
        EXPECT_EQ(r.status, 200) << r.body;
    }
    auto lines = [&] {
        // Each line is written as flag, "x" and quantity in order of id, so "1x1,0x2" means one
        // free soup followed by two charged ones. One string thus checks the number of lines,
        // their order and their contents.
        return text("SELECT group_concat(v, ',') FROM (SELECT is_comp || 'x' || quantity AS v FROM order_items ORDER BY id)");
    };
    EXPECT_EQ(lines(), "1x1,0x2");
    // Free soups use up stock as well: one free and two charged leave 7 of 10.
    EXPECT_EQ(stock(), 7);
    std::int64_t charged = value("SELECT id FROM order_items WHERE is_comp = 0");
    ASSERT_EQ(post(items_path, "{\"order_item_id\":" + std::to_string(charged) + ",\"quantity\":2,\"is_comp\":true}")
                  .status,
              200);
    // The two charged soups moved onto the older free line and their own line is gone.
    EXPECT_EQ(lines(), "1x3");
    // Joining lines moves no goods, so the stock must not be taken or given back a second time.
    EXPECT_EQ(stock(), 7);
}

// Bodies that cannot be read, or that name neither a line nor an item, answer 400 with plain text.
// An unknown item answers 404 with a JSON error.
TEST_F(OrderLines, RefusedItemRequests) {
    // Only the start of the body is compared, since the reader's messages go on with details of
    // the input.
    struct Case {
        std::string body;
        int status;
        std::string starts_with;
    } cases[] = {
        {"{}", 400, "Missing order_item_id or menu_item_id"},
        {"{\"delta\":1}", 400, "Missing order_item_id or menu_item_id"},
        {"{\"menu_item_id\":1.5}", 400, "Json deserialize error: "},
        {"{\"menu_item_id\":1,\"menu_item_id\":2}", 400, "Json deserialize error: duplicate field"},
        {"{\"menu_item_id\":424242}", 404, "{\"error\":\"Menu item not found\"}"},
    };
    for (const auto& c : cases) {
        auto r = post(items_path, c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body.rfind(c.starts_with, 0), 0u) << c.body << " -> " << r.body;
        EXPECT_TRUE(events().empty()) << c.body;
    }
    // The loop checked only the beginning of this message; here nothing may follow it.
    EXPECT_EQ(post(items_path, "{}").body, "Missing order_item_id or menu_item_id");
    // A table id that is not a number answers 404, not 400.
    EXPECT_EQ(post("/api/orders/abc/items", "{\"menu_item_id\":1}").status, 404);

    // A table that does not exist opens no order: 404 with the usual error, not the database's
    // reference failure.
    auto r = post("/api/orders/424242/items", "{\"menu_item_id\":" + std::to_string(soup) + "}");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "{\"error\":\"Table not found\"}");
    // The refusal must also undo or avoid everything an add does on the way: no order is opened,
    // no soup leaves the stock and no event goes out.
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(stock(), 10);
    EXPECT_TRUE(events().empty());
}

// After a partial payment the order may not shrink below what it was paid: a removed line or a
// discount that would do so is refused, and nothing changes.
TEST_F(OrderLines, ChangesBelowWhatWasPaidAreRefused) {
    // The lines come to 13.00 and the total to 14.30, a tenth more, of which 8.00 is paid.
    // Removing the soups or making them free leaves 3.30, and half off leaves 7.15, so each change
    // falls below the payment.
    std::int64_t o = order(t1);
    std::int64_t l = line(o, soup, 2);
    line(o, item("Tea", 300), 1, 300);
    payment(o, 800);  // of 14.30
    const std::string refused =
        R"({"error":"The new total would be less than what has already been paid for this order"})";
    // The same limit is reached in four ways: a set quantity, a step, the comp flag and a discount
    // through the details endpoint. The comp case keeps the quantity at 2, so a check on
    // quantities alone would miss it.
    struct Case {
        std::string target, body;
    } cases[] = {
        {items_path, "{\"order_item_id\":" + std::to_string(l) + ",\"quantity\":0}"},
        {items_path, "{\"order_item_id\":" + std::to_string(l) + ",\"delta\":-2}"},
        {items_path, "{\"order_item_id\":" + std::to_string(l) + ",\"quantity\":2,\"is_comp\":true}"},
        {"/api/orders/" + std::to_string(t1) + "/meta", R"({"discount_percent":50})"},
    };
    for (const auto& c : cases) {
        auto r = post(c.target, c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.body, refused) << c.body;
    }
    // These values show that a refused change leaves nothing half done, neither in the line nor in
    // the stock or the discount.
    EXPECT_EQ(qty(l), 2);
    EXPECT_EQ(stock(), 10);
    EXPECT_EQ(value("SELECT discount_cents FROM orders WHERE id = ?1", o), 0);
    EXPECT_TRUE(events().empty());
    // A cut that still covers the payment goes through.
    EXPECT_EQ(post(items_path, "{\"order_item_id\":" + std::to_string(l) + ",\"delta\":-1}").status, 200);
    // One soup and the tea make 8.00, or 8.80 with the tenth added, which still covers the 8.00
    // paid.
    EXPECT_EQ(qty(l), 1);
}

TEST_F(OrderLines, OrderDetails) {
    std::string meta = "/api/orders/" + std::to_string(t1) + "/meta";
    auto none = post(meta, "{\"note\":\"x\"}");
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.body, "{\"error\":\"No active order\"}");
    // A closed order does not count as active, so the details are refused just as they are with no
    // order at all.
    order(t1, "closed");
    EXPECT_EQ(post(meta, "{}").status, 400);
    // A refused request must not leave a customer record behind either.
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers"), 0);
    EXPECT_TRUE(events().empty());

    std::int64_t o = order(t1, "ready");
    // Three at 3.35 make 10.05, an amount chosen so that ten percent falls on half a cent.
    line(o, soup, 3, 335);
    exec("UPDATE orders SET note = 'old', guest_name = 'Ann', discount_cents = 7, tip_cents = 9 WHERE status = 'ready'");
    // The cases run on one order without a reset, so each expects what the earlier ones left.
    // Discount, tip and guest stay when not sent, but a note not sent is cleared. Ten percent of
    // 1005 is 100.5 and rounds to 101, while 1.005 is stored slightly below that value and gives a
    // tip of 100. A discount of 150 percent stops at the full 1005, and a negative tip becomes 0.
    // The address is added to the note once, even if the note already carries it.
    struct Case {
        std::string body;
        std::int64_t discount, tip;
        std::string guest, note;
    } cases[] = {
        {"{}", 7, 9, "Ann", ""},
        {R"({"discount_percent":10,"tip_amount":1.005})", 101, 100, "Ann", ""},
        {R"({"discount_percent":150,"tip_amount":-2,"guest_name":"  Bob "})", 1005, 0, "Bob", ""},
        {R"({"guest_name":"","note":"Ring twice","delivery_address":" Elm St 4 "})", 1005, 0, "",
         "Ring twice | Adres: Elm St 4"},
        {R"({"note":"Ring twice | Adres: Elm St 4","delivery_address":"Elm St 4"})", 1005, 0, "",
         "Ring twice | Adres: Elm St 4"},
        {R"({"delivery_address":"Elm St 4"})", 1005, 0, "", "Adres: Elm St 4"},
    };
    for (const auto& c : cases) {
        auto r = post(meta, c.body);
        EXPECT_EQ(r.status, 200) << c.body;
        EXPECT_EQ(r.body, "{\"ok\":true}");
        EXPECT_EQ(value("SELECT discount_cents FROM orders WHERE id = ?1", o), c.discount) << c.body;
        EXPECT_EQ(value("SELECT tip_cents FROM orders WHERE id = ?1", o), c.tip) << c.body;
        EXPECT_EQ(text("SELECT guest_name FROM orders WHERE id = ?1", o), c.guest) << c.body;
        EXPECT_EQ(text("SELECT note FROM orders WHERE id = ?1", o), c.note) << c.body;
        EXPECT_EQ(events(), std::vector<std::string>{"order_updated"}) << c.body;
    }
    // Only a phone: the default customer gets it; the order's guest stays.
    post(meta, R"({"customer_phone":" 555 0101 "})");
    // The phone number is stored without the spaces around it.
    EXPECT_EQ(text("SELECT name FROM customers WHERE phone = '555 0101'"), "Genel Müşteri");
    // An amount sent as text is refused, not converted to a number.
    EXPECT_EQ(post(meta, R"({"tip_amount":"5"})").status, 400);
}

}  // namespace
}  // namespace korvel::testing
