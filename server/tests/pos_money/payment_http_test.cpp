// Payments, refunds, voids and the payment history over real HTTP.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "db/order_payment.hpp"
#include "money_server.hpp"
#include "support/fake_printer.hpp"

namespace korvel::posmoney {
namespace {

using Pay = MoneyServer;

// Sends requests to the money routes of an in-process server and compares whole answers, then
// looks at what each request left behind: order and payment rows, the outbox, and the messages on
// the bus. Fixtures go in by SQL on the server's own database, so a test sets up its order first
// and pays, refunds or voids it over HTTP after. Reading the bus also empties it, so an expected
// list covers just what was sent since the last read. The successful payment answers are built
// here, as one exact string.
std::string pay_answer(bool auto_print, bool closed, const std::string& fiscal, bool no_printer,
                       std::int64_t order_id, std::int64_t printed, std::int64_t remaining) {
    // The keys stand in alphabetical order and the comparison is by text, so a new or moved key
    // fails the tests. The fiscal part goes in as raw JSON: either null without quotes or a whole
    // object.
    return fmt::format(
        R"({{"auto_print":{},"closed":{},"fiscal":{},"no_printer":{},"ok":true,"order_id":{},)"
        R"("printed":{},"remaining_cents":{}}})",
        auto_print, closed, fiscal, no_printer, order_id, printed, remaining);
}

// 4 x 110.00 at the default 10 % tax: 44000 + 4400 = 48400.
TEST_F(Pay, PartialThenClosingPaymentsAnswerAndQueueExactly) {
    std::int64_t t = table("Masa 1");
    std::int64_t burger = item("Burger", 11000);
    // An order already sent to the kitchen can be paid just like an open one.
    std::int64_t o = order(t, "kitchen");
    line(o, burger, 4, 11000);
    std::string path = fmt::format("/api/orders/{}/pay", t);

    // The steps build on each other. 200.00 leaves 48400 - 20000 = 28400; an amount of 0 is
    // answered 200 but changes nothing; a null amount pays the rest, with the unknown field
    // ignored; after that the table has no open order.
    struct Step {
        const char* body;
        int status;
        std::string answer;
    } steps[] = {
        {R"({"payment_method":"Cash","amount":200})", 200, pay_answer(false, false, "null", false, o, 0, 28400)},
        {R"({"payment_method":"Card","amount":0})", 200, pay_answer(false, false, "null", false, o, 0, 28400)},
        {R"({"payment_method":"Card","amount":null,"extra":[1]})", 200, pay_answer(false, true, "null", false, o, 0, 0)},
        {R"({"payment_method":"Card"})", 400, R"({"error":"No open order"})"},
    };
    for (const auto& s : steps) {
        auto r = post(path, s.body);
        EXPECT_EQ(r.status, s.status) << s.body;
        EXPECT_EQ(r.body, s.answer) << s.body;
        EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json") << s.body;
    }
    // The zero payment still announces an update, while the refused fourth request sends nothing.
    EXPECT_EQ(events(), (std::vector<std::string>{"order_updated", "order_updated", "order_closed"}));

    EXPECT_EQ(text("SELECT status || '|' || payment_method || '|' || total_cents FROM orders WHERE id = ?1", o),
              "closed|Cash + Card|48400");
    // Just the closing payment queues an outbox event; the partial one and the zero one leave
    // none.
    EXPECT_EQ(value("SELECT COUNT(*) FROM sync_outbox"), 1);
    // The zero payment left no row, so the event lists 20000 and 28400, which add up to the total.
    EXPECT_EQ(text("SELECT payload_json FROM sync_outbox WHERE event_type = 'order_closed'"),
              fmt::format(R"({{"d":0,"i":[[{},4,11000]],"m":"Cash + Card","o":{},)"
                          R"("p":[["Cash",20000],["Card",28400]],"t":"Masa 1","total_cents":48400}})",
                          burger, o));
    // The event carries the order's own close time, on the local clock with its offset.
    std::string at = text("SELECT created_at FROM sync_outbox");
    // The same string must stand in the event, the order and the last payment row. Taking the
    // clock separately for each would let them differ.
    EXPECT_EQ(at, text("SELECT updated_at FROM orders WHERE id = ?1", o));
    EXPECT_EQ(at, text("SELECT created_at FROM order_payments ORDER BY id DESC LIMIT 1"));
    // Fractions of a second are optional, but the offset must be written in digits: a trailing Z
    // doesn't match.
    EXPECT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?[+-]\d\d:\d\d)"))) << at;
}

// A screen that shows an older state of the order (another terminal added, removed or paid
// since) is refused with 409 and nothing written; its own current state pays.
TEST_F(Pay, APaymentFromAnOlderStateOfTheOrderIsRefused) {
    std::int64_t t = table("Masa 7");
    std::int64_t burger = item("Burger", 11000);
    std::int64_t o = order(t);
    line(o, burger, 2, 11000);  // 22000 + 10 % = 24200
    std::string path = fmt::format("/api/orders/{}/pay", t);
    const std::string changed =
        R"({"error":"The order has changed since this screen showed it. Check the new amount and pay again."})";
    // The expected amounts are optional and each is checked when sent: the second step is refused
    // on the remaining amount alone. The 121.00 would fit into the 242.00 due, so only the
    // outdated view refuses it. After the accepted 100.00 the screen must expect 24200 - 10000 =
    // 14200.
    struct Step {
        const char* body;
        int status;
        std::int64_t paid_after;
    } steps[] = {
        // The screen saw one burger (12100 due); the order holds two.
        {R"({"payment_method":"Cash","amount":121,"expected_total_cents":12100,"expected_remaining_cents":12100})", 409, 0},
        {R"({"payment_method":"Cash","amount":121,"expected_remaining_cents":12100})", 409, 0},
        {R"({"payment_method":"Cash","amount":100,"expected_total_cents":24200,"expected_remaining_cents":24200})", 200, 10000},
        // The same screen again, after its own payment of 100.00, is out of date.
        {R"({"payment_method":"Cash","amount":100,"expected_total_cents":24200,"expected_remaining_cents":24200})", 409, 10000},
        {R"({"payment_method":"Cash","expected_total_cents":24200,"expected_remaining_cents":14200})", 200, 24200},
    };
    for (const auto& s : steps) {
        auto r = post(path, s.body);
        EXPECT_EQ(r.status, s.status) << s.body << r.body;
        if (s.status == 409) {
            EXPECT_EQ(r.body, changed);
        }
        // The paid sum is read after each step, so a refusal that still stored its payment shows
        // up at the step that caused it.
        EXPECT_EQ(value("SELECT COALESCE(SUM(amount_cents), 0) FROM order_payments WHERE order_id = ?1", o),
                  s.paid_after)
            << s.body;
    }
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "closed");
    // Two messages for five requests: the three refusals told the other terminals nothing.
    EXPECT_EQ(events(), (std::vector<std::string>{"order_updated", "order_closed"}));
}

// The amount arrives as a decimal number and is rounded to cents once. 12.345 gives 1235, while
// 1.005 is held in binary as slightly less, about 100.49999 cents, and gives 100. Amounts that
// come to no positive cent are answered 200 without a payment.
TEST_F(Pay, DecimalAmountsBecomeCentsOnce) {
    std::int64_t burger = item("Burger", 100000);
    struct Case {
        const char* amount;
        std::int64_t recorded;  // 0: no payment row
    } cases[] = {{"12.345", 1235}, {"1.005", 100}, {"-0.005", 0}, {"25", 2500}, {"1e-9", 0}};
    for (const auto& c : cases) {
        // Each amount gets a table and an order of its own, so no case starts from the payments of
        // another. The 1000.00 line is larger than any of them, so no order closes.
        std::int64_t t = table(std::string("T ") + c.amount);
        std::int64_t o = order(t);
        line(o, burger, 1, 100000);
        auto r = post(fmt::format("/api/orders/{}/pay", t),
                      fmt::format(R"({{"payment_method":"Cash","amount":{}}})", c.amount));
        ASSERT_EQ(r.status, 200) << c.amount << r.body;
        EXPECT_EQ(value("SELECT COALESCE(SUM(amount_cents), 0) FROM order_payments WHERE order_id = ?1", o),
                  c.recorded)
            << c.amount;
        // A stored row of 0 cents would pass the sum above; the row count rules it out.
        EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments WHERE order_id = ?1", o), c.recorded ? 1 : 0)
            << c.amount;
    }
}

// The meta request has to come first: the payments work from the discount and tip it stored in
// cents, not from the percentage.
TEST_F(Pay, DiscountPercentAndTipAreRoundedBeforeThePaymentTaxesTheNet) {
    // Subtotal 1005: 10 % is 100.5 -> 101; a 1.005 tip is 100.49999... -> 100. Net 904, tax 90
    // (truncated), total 904 + 100 + 90 = 1094.
    std::int64_t t = table("Masa 5");
    std::int64_t o = order(t);
    line(o, item("Soup", 1005), 1, 1005);
    ASSERT_EQ(post(fmt::format("/api/orders/{}/meta", t), R"({"discount_percent":10,"tip_amount":1.005})").status, 200);
    auto r = post(fmt::format("/api/orders/{}/pay", t), R"({"payment_method":"Cash","amount":10})");
    // 1094 due less the 1000 just paid leaves 94, so a single wrong rounding in the chain would
    // show here.
    EXPECT_EQ(r.body, pay_answer(false, false, "null", false, o, 0, 94));
    r = post(fmt::format("/api/orders/{}/pay", t), R"({"payment_method":"Cash"})");
    EXPECT_EQ(r.body, pay_answer(false, true, "null", false, o, 0, 0));
    EXPECT_EQ(text("SELECT discount_cents || '|' || total_cents FROM orders WHERE id = ?1", o), "101|1094");
    std::string payload = text("SELECT payload_json FROM sync_outbox");
    EXPECT_EQ(payload.substr(0, 9), R"({"d":101,)");
    // Two payments by the same method stay two entries in the event and aren't added up.
    EXPECT_NE(payload.find(R"("p":[["Cash",1000],["Cash",94]],)"), std::string::npos) << payload;
}

// A payment may name the lines it is for. One line that isn't in the order refuses the whole
// request, and an accepted request raises the paid quantity of the named lines.
TEST_F(Pay, ItemPaymentsRaiseOnlyThisOrdersLines) {
    std::int64_t t = table("Masa 2");
    std::int64_t tea = item("Tea", 500);
    std::int64_t o = order(t);
    std::int64_t a = line(o, tea, 3, 500);
    std::int64_t b = line(o, tea, 2, 500, "big");
    std::int64_t c = line(o, item("Cake", 900), 1, 900);
    // This line belongs to an order on another table and must keep a paid quantity of 0 to the
    // end.
    std::int64_t foreign = line(order(table("Masa 3")), tea, 4, 500);
    const std::string pay = fmt::format("/api/orders/{}/pay", t);
    // The entries go in as ready JSON text, so a call can mix valid, zero and unknown ones.
    auto items_body = [](std::int64_t amount, const std::string& entries) {
        return fmt::format(R"({{"payment_method":"Cash","amount":{},"item_payments":[{}]}})", amount, entries);
    };
    // Checks the whole database, not just this order, and empties the bus as it does so. Messages
    // from earlier successful requests must be read away before it is called.
    auto nothing_written = [&](const char* why) {
        EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments"), 0) << why;
        EXPECT_EQ(value("SELECT COALESCE(SUM(paid_qty), 0) FROM order_items"), 0) << why;
        EXPECT_TRUE(events().empty()) << why;
    };
    const std::string changed = R"({"error":")" + std::string(db::kOrderChangedSincePaid) + R"("})";

    // A line of another order: the amount would pay this order's other lines.
    auto r = post(pay, items_body(5, fmt::format(R"({{"order_item_id":{},"qty":1}})", foreign)));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, changed);
    nothing_written("foreign line");

    // Another terminal has just moved the cake to another table; this screen still shows it.
    ASSERT_EQ(post(fmt::format("/api/orders/{}/transfer", t),
                   fmt::format(R"({{"target_table_id":{},"order_item_ids":[{}]}})", table("Masa 4"), c))
                  .status,
              200);
    // Drops what the transfer announced; otherwise the check for an empty bus below would find it
    // and fail.
    events();
    // The first line is still in the order and could be paid, but the moved one refuses both.
    // Taking the good half would leave the guest with an amount that fits neither.
    r = post(pay, items_body(9, fmt::format(R"({{"order_item_id":{},"qty":1}},{{"order_item_id":{},"qty":1}})", a, c)));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, changed);
    nothing_written("moved line");

    // Lines of this order: a quantity is capped at the line's, entries below 1 are passed over.
    r = post(pay, items_body(5, fmt::format(R"({{"order_item_id":{},"qty":5}},{{"order_item_id":{},"qty":0}},)"
                                            R"({{"order_item_id":0,"qty":2}},{{"order_item_id":{},"qty":1}})",
                                            a, b, b)));
    EXPECT_EQ(r.status, 200) << r.body;
    // Five were asked for and the line holds three, so it stops at 3.
    EXPECT_EQ(value("SELECT paid_qty FROM order_items WHERE id = ?1", a), 3);
    // The entry with quantity 0 adds nothing and the later one adds 1. The entry with line id 0 is
    // skipped too, not refused as a foreign line.
    EXPECT_EQ(value("SELECT paid_qty FROM order_items WHERE id = ?1", b), 1);
    EXPECT_EQ(value("SELECT paid_qty FROM order_items WHERE id = ?1", foreign), 0);
    // The money is the amount sent, not the price of the named lines: four teas at 500 would be
    // 2000 before tax, yet 500 is recorded.
    EXPECT_EQ(value("SELECT SUM(amount_cents) FROM order_payments"), 500);
}

// With no amount the payment takes the full 1000 + 100 tax and closes the order. The method is
// matched regardless of case and outer blanks, and name and phone are trimmed before they are
// stored.
TEST_F(Pay, OpenAccountClosingQueuesTheCloseThenTheTab) {
    std::int64_t t = table("Bahçe 1");
    std::int64_t o = order(t);
    line(o, item("Pide", 1000), 1, 1000);
    auto r = post(fmt::format("/api/orders/{}/pay", t),
                  R"({"payment_method":" açık HESAP ","customer_name":"  Baran ","customer_phone":" 0555 1 "})");
    EXPECT_EQ(r.body, pay_answer(false, true, "null", false, o, 0, 0));

    EXPECT_EQ(text("SELECT payment_method FROM order_payments WHERE order_id = ?1", o), "Açık Hesap");
    // The identifier is made by the server, so it is read back here to build the expected event
    // text.
    std::string tab_uid = text("SELECT tab_uid FROM customer_tabs WHERE order_id = ?1", o);
    EXPECT_EQ(text("SELECT c.name || '|' || c.phone || '|' || t.amount_cents || '|' || t.status || '|' || t.table_name "
                   "FROM customer_tabs t JOIN customers c ON c.id = t.customer_id"),
              "Baran|0555 1|1100|open|Bahçe 1");
    {
        auto c = db::lock_conn(db);
        // Ordering by id shows the sequence in which the events were queued: the close has to come
        // before the tab.
        auto st = c->prepare("SELECT event_type, payload_json, created_at FROM sync_outbox ORDER BY id");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.text(0), "order_closed");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.text(0), "tab_opened");
        EXPECT_EQ(st.text(1), R"({"amount_cents":1100,"customer_name":"Baran","customer_phone":"0555 1","tab_uid":")" +
                                  tab_uid + R"(","table_name":"Bahçe 1","total_cents":1100})");
        // The tab event carries its time in UTC, unlike the close event, which has the local
        // offset.
        EXPECT_EQ(st.text(2).substr(st.text(2).size() - 6), "+00:00");
        EXPECT_FALSE(st.step());
    }
}

// The order is due 1100: 500 in cash, 200 and 100 on account, and the last 300 by card. The tab
// must follow the two account payments to 300 and then stay there.
TEST_F(Pay, TheTabBillsOnlyWhatWasPutOnTheAccount) {
    std::int64_t t = table("Masa 4");
    std::int64_t o = order(t);
    line(o, item("Pide", 1000), 1, 1000);
    std::string path = fmt::format("/api/orders/{}/pay", t);
    EXPECT_EQ(post(path, R"({"payment_method":"Cash","amount":5})").status, 200);
    EXPECT_EQ(post(path, R"({"payment_method":"Açık Hesap","amount":2})").status, 200);
    EXPECT_EQ(value("SELECT amount_cents FROM customer_tabs WHERE order_id = ?1", o), 200);
    // Another spelling of the open account is open-account money too; the card is not.
    EXPECT_EQ(post(path, R"({"payment_method":"AÇIK hesap","amount":1})").status, 200);
    EXPECT_EQ(value("SELECT amount_cents FROM customer_tabs WHERE order_id = ?1", o), 300);
    EXPECT_EQ(post(path, R"({"payment_method":"Card"})").status, 200);
    EXPECT_EQ(value("SELECT amount_cents FROM customer_tabs WHERE order_id = ?1", o), 300);
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "closed");
    // The second open-account payment of an order rewrites its one tab and queues again.
    std::int64_t o2 = order(t);
    line(o2, item("Ayran", 300), 1, 300);
    EXPECT_EQ(post(path, R"({"payment_method":"Açık Hesap","amount":1,"customer_name":"Ece"})").status, 200);
    std::string uid = text("SELECT tab_uid FROM customer_tabs WHERE order_id = ?1", o2);
    EXPECT_EQ(post(path, R"({"payment_method":"Açık Hesap","customer_name":"Ece"})").status, 200);
    // 100 and then the remaining 230 give 330 on the tab. The identifier is unchanged, so the
    // second event refers to the tab the first one opened.
    EXPECT_EQ(text("SELECT tab_uid || '|' || amount_cents FROM customer_tabs WHERE order_id = ?1", o2),
              uid + "|330");
    EXPECT_EQ(value("SELECT COUNT(*) FROM sync_outbox WHERE event_type = 'tab_opened' AND payload_json LIKE ?1",
                    "%" + uid + "%"),
              2);
}

// Two tables with a tab each are joined, and the rest goes on account: each guest owes what
// they put on account, the tabs together what the order was paid on account, and settling or
// refunding keeps the payments equal to the total.
TEST_F(Pay, MergedTabbedTablesKeepEachGuestsDebt) {
    // Without tax the totals are plain sums: 20000 + 30600 = 50600 after the merge.
    settings("tax_rate_percent = 0");
    std::int64_t t1 = table("Masa 1"), t2 = table("Masa 2");
    std::int64_t kebab = item("Kebap", 20000);
    std::int64_t src = order(t1);
    line(src, kebab, 1, 20000);
    std::int64_t dst = order(t2);
    line(dst, kebab, 1, 30600, "Büyük");
    auto pay = [&](std::int64_t t, const std::string& body) {
        return post(fmt::format("/api/orders/{}/pay", t), body).status;
    };
    ASSERT_EQ(pay(t1, R"({"payment_method":"Açık Hesap","amount":100,"customer_name":"Ann"})"), 200);
    ASSERT_EQ(pay(t2, R"({"payment_method":"Açık Hesap","amount":200,"customer_name":"Bob"})"), 200);
    // The first table's order moves into the second's with its payment and its tab, so 30000 of
    // the 50600 is already on account.
    ASSERT_EQ(post(fmt::format("/api/orders/{}/merge", t1), fmt::format(R"({{"target_table_id":{}}})", t2)).status,
              200);
    // The remaining 20600 goes to Bob, whose tab grows from 20000 to 40600. Ann's stays at 10000,
    // although both tabs now belong to one order.
    ASSERT_EQ(pay(t2, R"({"payment_method":"Açık Hesap","customer_name":"Bob"})"), 200);

    // Gives each guest's open debt in the order the tabs were opened, so both guests are compared
    // in one string.
    auto owed = [&] {
        // A tab that is no longer open owes nothing, whatever it was opened for.
        return text("SELECT group_concat(v, ',') FROM (SELECT c.name || '=' || "
                    "(CASE WHEN t.status = 'open' THEN t.amount_cents - t.paid_cents ELSE 0 END) "
                    "|| ':' || t.status AS v FROM customer_tabs t JOIN customers c ON c.id = t.customer_id "
                    "ORDER BY t.id)");
    };
    auto paid = [&] { return value("SELECT SUM(amount_cents) FROM order_payments WHERE order_id = ?1", dst); };
    EXPECT_EQ(text("SELECT status || '|' || total_cents FROM orders WHERE id = ?1", dst), "closed|50600");
    EXPECT_EQ(owed(), "Ann=10000:open,Bob=40600:open");
    EXPECT_EQ(paid(), 50600);

    // Bob pays his whole tab in cash: the open-account rows shrink by it, oldest first.
    std::int64_t bob_tab = value("SELECT t.id FROM customer_tabs t JOIN customers c ON c.id = t.customer_id "
                                 "WHERE c.name = 'Bob'");
    // An amount of 0 settles everything still owed on the tab.
    ts::http_post_form(base, fmt::format("/tabs/{}/settle", bob_tab), "method=Cash&amount=0", session());
    EXPECT_EQ(owed(), "Ann=10000:open,Bob=0:settled");
    // The settlement replaces account money with cash, so the sum stays at the order's total.
    // Adding the cash without shrinking the account rows would give 91200.
    EXPECT_EQ(paid(), 50600);
    // What is left on account after Bob has paid is exactly Ann's debt.
    EXPECT_EQ(value("SELECT SUM(amount_cents) FROM order_payments WHERE order_id = ?1 AND payment_method = 'Açık Hesap'",
                    dst),
              10000);

    // The refund ends Ann's tab: nobody is charged for a reversed sale, and her tab cannot be
    // settled onto the refunded order.
    ASSERT_EQ(post_empty(fmt::format("/api/orders/{}/refund", dst)).status, 200);
    EXPECT_EQ(owed(), "Ann=0:cancelled,Bob=0:settled");
    std::int64_t ann_tab = value("SELECT t.id FROM customer_tabs t JOIN customers c ON c.id = t.customer_id "
                                 "WHERE c.name = 'Ann'");
    // The tab was cancelled by the refund, so this request must leave the payments as they were.
    ts::http_post_form(base, fmt::format("/tabs/{}/settle", ann_tab), "method=Cash&amount=0", session());
    EXPECT_EQ(paid(), 50600);
}

// The terminal keeps to the same largest amount as the public order: a line, an order or a
// payment beyond 10^15 cents is refused with an error, and nothing is stored.
TEST_F(Pay, AmountsPastTheLargestAreRefused) {
    std::int64_t t = table("Masa 8");
    std::int64_t dear = item("Altın", 1'000'000'000'000'000);
    std::string items = fmt::format("/api/orders/{}/items", t);
    const std::string out_of_range = R"({"error":"The line or order total is out of range"})";
    // 100000 pieces would come to 10^20 cents, more than 64 bits hold, so the range must be
    // checked without relying on the product. One piece is exactly at the limit, and its 10 % tax
    // takes the order past it.
    for (const std::string& body : {fmt::format(R"({{"menu_item_id":{},"delta":100000}})", dear),
                                   fmt::format(R"({{"menu_item_id":{}}})", dear)}) {  // with its tax
        auto r = post(items, body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body, out_of_range) << body;
    }
    // Adding to a free table would open an order, so this also shows that a refused first item
    // leaves no empty order behind.
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_TRUE(events().empty());

    std::int64_t o = order(t);
    std::int64_t l = line(o, item("Çay", 1000), 1, 1000);
    // 10^15 pieces at 1000 come to 10^18 cents: that fits into 64 bits but is beyond the limit, so
    // a check for overflow alone wouldn't be enough.
    auto r = post(items, fmt::format(R"({{"order_item_id":{},"quantity":1000000000000000}})", l));
    EXPECT_EQ(r.body, out_of_range);
    r = post(fmt::format("/api/orders/{}/meta", t), R"({"tip_amount":1e300})");
    EXPECT_EQ(r.body, out_of_range);
    // 1e16 is 10^18 cents and 1e300 fits no integer at all. The negative one is refused as well
    // and isn't treated like a small negative amount, which is answered 200 without a row.
    for (const char* amount : {"1e16", "-1e16", "1e300"}) {
        r = post(fmt::format("/api/orders/{}/pay", t), fmt::format(R"({{"payment_method":"Cash","amount":{}}})", amount));
        EXPECT_EQ(r.status, 400) << amount;
        EXPECT_EQ(r.body, R"({"error":"The payment amount is out of range"})") << amount;
    }
    // The line and the tip keep their earlier values, so the refused changes weren't written and
    // then reported.
    EXPECT_EQ(value("SELECT quantity FROM order_items WHERE id = ?1", l), 1);
    EXPECT_EQ(value("SELECT tip_cents FROM orders WHERE id = ?1", o), 0);
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments"), 0);
    EXPECT_TRUE(events().empty());
}

// Paying on account stores a payment, a tab and an event. These must stand or fall together, which
// is tested by making the last of them fail.
TEST_F(Pay, AFailingTabAnswers500AndLeavesNoHalfTab) {
    std::int64_t t = table("Masa 6");
    std::int64_t o = order(t);
    line(o, item("Pide", 1000), 1, 1000);
    // The trigger stops just the tab's event. A partial payment queues no close event, so nothing
    // fails before the tab is reached.
    sql("CREATE TRIGGER no_tabs BEFORE INSERT ON sync_outbox WHEN NEW.event_type = 'tab_opened' "
        "BEGIN SELECT RAISE(ABORT, 'tab queue down'); END;");
    auto r = post(fmt::format("/api/orders/{}/pay", t), R"({"payment_method":"Açık Hesap","amount":3})");
    EXPECT_EQ(r.status, 500);
    // The answer body is the text raised by the trigger.
    EXPECT_EQ(r.body, "tab queue down");
    EXPECT_EQ(value("SELECT COUNT(*) FROM customer_tabs"), 0);
    // The payment went back with it: no money on account that nobody owes.
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments"), 0);
}

// The venue lowers its tax rate while a table is half paid: the table keeps the rate it was
// charged at, so it can still be changed and closed, and the cart shows what was paid as paid.
TEST_F(Pay, ATaxChangeAfterAPartialPaymentLeavesTheOrderAtItsRate) {
    std::int64_t t = table("Masa 3");
    std::int64_t o = order(t);
    std::int64_t l = line(o, item("Kebap", 20000), 1, 20000);  // 220.00 at 10 %
    std::string pay = fmt::format("/api/orders/{}/pay", t);
    ASSERT_EQ(post(pay, R"({"payment_method":"Cash","amount":210})").status, 200);
    // At the new rate the order would come to 200.00, less than the 210.00 already paid. Keeping
    // 10 % leaves a total that the payments don't exceed.
    settings("tax_rate_percent = 0");

    // The cart must show the order's own rate, not the new setting: 220.00 less 210.00 leaves
    // 10.00 due.
    const std::string cart = get(fmt::format("/partials/cart/{}", t)).body;
    for (const char* part : {"<span>Tax (10%)</span><span>₺20.00</span>", "<span>Paid</span><span>₺210.00</span>",
                             "<span>Remaining Due</span><span>₺10.00</span>"})
        EXPECT_NE(cart.find(part), std::string::npos) << part << "\n" << cart;
    // A tip and a second piece can still be added. Both raise the total, so the order stays open
    // for the card payment.
    EXPECT_EQ(post(fmt::format("/api/orders/{}/meta", t), R"({"tip_amount":5})").status, 200);
    EXPECT_EQ(post(fmt::format("/api/orders/{}/items", t), fmt::format(R"({{"order_item_id":{},"delta":1}})", l)).status,
              200);
    EXPECT_EQ(post(pay, R"({"payment_method":"Card"})").body, pay_answer(false, true, "null", false, o, 0, 0));
    // 400.00 + 40.00 tax + 5.00 tip.
    EXPECT_EQ(value("SELECT total_cents FROM orders WHERE id = ?1", o), 44500);
    // 44500 less the 21000 paid before the change.
    EXPECT_EQ(value("SELECT amount_cents FROM order_payments WHERE order_id = ?1 AND payment_method = 'Card'", o),
              23500);
}

// The cases share one database and switch one setting after another, so each starts with what the
// previous one left: the receipt rule, once added, stays until the end.
TEST_F(Pay, FiscalSimulatorAndReceiptPrinting) {
    ts::FakePrinter printer;
    std::int64_t t = table("Masa 7");
    std::int64_t tea = item("Tea", 500);
    // The id is fixed because the simulated receipt number is made from it: order 7 becomes
    // SIM-000007.
    sql("INSERT INTO orders (id, table_id, status, created_at, updated_at) VALUES (7, " + std::to_string(t) +
        ", 'open', 'x', 'x')");
    line(7, tea, 2, 500);
    std::string path = fmt::format("/api/orders/{}/pay", t);
    const std::string fiscal7 = R"({"approved":true,"driver":"MockOKC","receipt_no":"SIM-000007"})";

    settings("okc_simulator_enabled = 1");
    sql("UPDATE printer_settings SET auto_print = 1");
    // The printer settings were changed by SQL behind the server's back, and it would go on using
    // its cached copy. The settings helper does the same for its own table.
    db::invalidate_printer_cache(db);
    // Partial: no approval, no print.
    EXPECT_EQ(post(path, R"({"payment_method":"Card","amount":1})").body,
              pay_answer(false, false, "null", false, 7, 0, 1000));
    // Closing with no receipt printer: approval, no_printer.
    EXPECT_EQ(post(path, R"({"payment_method":"Card"})").body, pay_answer(true, true, fiscal7, true, 7, 0, 0));

    // A receipt printer that takes the job; simulator off.
    settings("okc_simulator_enabled = 0");
    // Sends payment receipts to the fake printer's address, so the next closing payment has
    // somewhere to print.
    sql("INSERT INTO receipt_routing_rules (ticket_type, target_printer) VALUES ('payment', '" +
        printer.address() + "')");
    std::int64_t o = order(t);
    line(o, tea, 1, 500);
    EXPECT_EQ(post(path, R"({"payment_method":"Cash"})").body, pay_answer(true, true, "null", false, o, 1, 0));
    // The printed count in the answer is not enough: the job must also have arrived at the
    // printer, exactly once.
    auto jobs = printer.wait_for(1);
    ASSERT_EQ(jobs.size(), 1u);

    // Automatic printing off: nothing printed, and no "no printer" warning.
    sql("UPDATE printer_settings SET auto_print = 0");
    db::invalidate_printer_cache(db);
    o = order(t);
    line(o, tea, 1, 500);
    // The rule is still there, so nothing is printed because of the setting alone, and the
    // missing-printer flag stays false.
    EXPECT_EQ(post(path, R"({"payment_method":"Cash"})").body, pay_answer(false, true, "null", false, o, 0, 0));
}

TEST_F(Pay, UnreadableRequestsAreRefusedBeforeAnythingIsWritten) {
    std::int64_t t = table("Masa 8");
    // With an open order on the table, a readable request would be paid. The refusals therefore
    // come from the requests themselves.
    line(order(t), item("Tea", 500), 1, 500);
    std::string path = fmt::format("/api/orders/{}/pay", t);
    // A missing, null or repeated method, an amount sent as text and trailing characters are all
    // refused with 400. A table id that is no number is 404, while a number without an open order
    // is a 400 from the payment itself.
    struct Case {
        std::string target, body;
        int status;
        std::string starts;
    } cases[] = {
        {path, R"({"amount":5})", 400, "Json deserialize error: missing field `payment_method`"},
        {path, R"({"payment_method":null})", 400, "Json deserialize error: invalid type: null"},
        {path, R"({"payment_method":"Cash","amount":"5"})", 400, "Json deserialize error: invalid type: string"},
        {path, R"({"payment_method":"Cash","payment_method":"Card"})", 400, "Json deserialize error: duplicate field"},
        {path, R"({"payment_method":"Cash"} x)", 400, "Json deserialize error:"},
        {"/api/orders/abc/pay", R"({"payment_method":"Cash"})", 404, ""},
        {"/api/orders/999999/pay", R"({"payment_method":"Cash"})", 400, R"({"error":"No open order"})"},
    };
    for (const auto& c : cases) {
        auto r = post(c.target, c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        // Just the beginning is compared, so the details the parser adds after it are free to
        // vary. An empty expectation accepts any body.
        EXPECT_EQ(r.body.substr(0, c.starts.size()), c.starts) << c.body << " -> " << r.body;
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments"), 0);
}

using Rights = MoneyServer;

// Three levels are tried: no session gives 401, a session whose staff member lacks the right gives
// 403, and the terminal right is enough to pay. Mutfak lacks that right; Garson has it but may
// neither refund nor void.
TEST_F(Rights, SessionAndStaffRightsGuardEveryMoneyRoute) {
    std::int64_t t = table("Masa 1");
    std::int64_t o = order(t);
    line(o, item("Tea", 500), 1, 500);
    // The refund needs a closed order to act on, so that a refusal can only be due to the missing
    // right.
    std::int64_t closed = order(table("Masa 2"), "closed");
    std::string pay = fmt::format("/api/orders/{}/pay", t);
    std::string refund = fmt::format("/api/orders/{}/refund", closed);
    std::string void_ = fmt::format("/api/orders/{}/void", t);
    const char* cash = R"({"payment_method":"Cash"})";

    // Without a business session the gate answers 401 with an empty body.
    for (auto [method, target] : {std::pair{"POST", pay}, {"POST", refund}, {"POST", void_},
                                  {"GET", std::string("/api/payments/recent")}}) {
        // Sent without the fixture's helpers, which would add the session cookie.
        auto r = ts::http_request(base, method, target, method == std::string("POST") ? cash : "",
                                  {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 401) << target;
        EXPECT_EQ(r.body, "") << target;
    }

    // The message names the right that is missing for the route. For a refund Mutfak is told about
    // refunding, not about the terminal.
    struct Case {
        const char* staff;
        std::string target;
        bool is_post;
        std::string answer;
    } cases[] = {
        {"Mutfak", pay, true, R"({"error":"Role not permitted to use the terminal"})"},
        {"Mutfak", "/api/payments/recent", false, R"({"error":"Role not permitted to use the terminal"})"},
        {"Garson", refund, true, R"({"error":"Role not permitted to refund"})"},
        {"Garson", void_, true, R"({"error":"Role not permitted to void"})"},
        {"Mutfak", refund, true, R"({"error":"Role not permitted to refund"})"},
    };
    for (const auto& c : cases) {
        auto r = c.is_post ? post(c.target, cash, c.staff) : get(c.target, c.staff);
        EXPECT_EQ(r.status, 403) << c.staff << " " << c.target;
        EXPECT_EQ(r.body, c.answer) << c.staff << " " << c.target;
    }
    // The statuses are read back because a route that answered 403 after doing its work would pass
    // the checks above.
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "open");
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", closed), "closed");
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments"), 0);

    // The terminal right alone is enough to pay and to read the history.
    EXPECT_EQ(get("/api/payments/recent", "Garson").body, "[]");
    EXPECT_EQ(post(pay, cash, "Garson").status, 200);
}

using Refund = MoneyServer;

TEST_F(Refund, OnlyAClosedOrderOnceWithItsPayments) {
    std::int64_t t = table("Masa 1");
    std::int64_t o = order(t);
    line(o, item("Burger", 11000), 4, 11000);
    std::string pay = fmt::format("/api/orders/{}/pay", t);
    ASSERT_EQ(post(pay, R"({"payment_method":"Cash","amount":200})").status, 200);
    ASSERT_EQ(post(pay, R"({"payment_method":"Card"})").status, 200);
    std::int64_t open = order(table("Masa 2"));
    // Drops the messages of the two payments, so that the list checked after the refunds holds
    // just theirs.
    events();

    // Order matters: the same order is refunded once and then refused. An open order and an
    // unknown id get the same answer, so the reply doesn't tell them apart.
    struct Step {
        std::int64_t order_id;
        int status;
        const char* answer;
    } steps[] = {
        {open, 400, R"({"error":"Order not found or not closed"})"},
        // What goes back to the guest, per method.
        {o, 200, R"({"hand_back":[{"amount_text":"₺200.00","method":"Cash"},{"amount_text":"₺284.00","method":"Card"}],"ok":true})"},
        {o, 400, R"({"error":"Order not found or not closed"})"},
        {987654, 400, R"({"error":"Order not found or not closed"})"},
    };
    for (const auto& s : steps) {
        auto r = post_empty(fmt::format("/api/orders/{}/refund", s.order_id));
        EXPECT_EQ(r.status, s.status) << s.order_id;
        EXPECT_EQ(r.body, s.answer) << s.order_id;
    }
    // One message for four requests: the refused ones announced nothing.
    EXPECT_EQ(events(), std::vector<std::string>{"order_refunded"});
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", open), "open");
    // The refund sets the order's time, and the event must carry the same one both in its column
    // and in its text.
    std::string at = text("SELECT updated_at FROM orders WHERE id = ?1", o);
    EXPECT_EQ(text("SELECT created_at FROM sync_outbox WHERE event_type = 'order_refunded'"), at);
    EXPECT_EQ(text("SELECT payload_json FROM sync_outbox WHERE event_type = 'order_refunded'"),
              fmt::format(R"({{"order_id":{},"p":[["Cash",20000],["Card",28400]],"refunded_at":"{}","total_cents":48400}})",
                          o, at));
    EXPECT_EQ(value("SELECT COUNT(*) FROM sync_outbox WHERE event_type = 'order_refunded'"), 1);
}

using Void = MoneyServer;

// The reason is optional and never blocks the void. A body that can't be read as a reason counts
// as an empty one, and the order is voided all the same.
TEST_F(Void, AnyBodyOrNoneVoidsWithTheTrimmedReason) {
    // Stock starts at 0 and the orders are written by SQL without taking any, so the final stock
    // counts just what the voids returned.
    std::int64_t cake = item("Cake", 500, 0);
    // Blanks are trimmed at the ends while the inner double blank stays. A list gives its first
    // entry as the reason. Null, a number, a repeated key or another content type lead to an empty
    // reason.
    struct Case {
        const char* content_type;  // nullptr: none
        const char* body;
        const char* stored;
    } cases[] = {
        {nullptr, "", ""},
        {"application/json", "{}", ""},
        {"application/json", R"({"void_reason":"   "})", ""},
        {"application/json", R"({"void_reason":"  Guest left  early "})", "Guest left  early"},
        {"application/json", R"(["Spilled"])", "Spilled"},
        {"application/json", R"({"void_reason":null})", ""},
        {"application/json", R"({"void_reason":5})", ""},
        {"application/json", R"({"void_reason":"a","void_reason":"b"})", ""},
        {"text/plain", R"({"void_reason":"plain"})", ""},
    };
    for (const auto& c : cases) {
        std::int64_t t = table(std::string("V ") + c.body);
        std::int64_t o = order(t, "kitchen");
        line(o, cake, 2, 500);
        ts::HeaderList headers = session();
        // The header is left out altogether for the first case, which stands for a button that
        // sends no body.
        if (c.content_type) headers.emplace_back("Content-Type", c.content_type);
        std::string target = fmt::format("/api/orders/{}/void", t);
        auto r = ts::http_request(base, "POST", target, c.body, headers);
        EXPECT_EQ(r.status, 200) << c.body << " " << r.body;
        EXPECT_EQ(r.body, R"({"hand_back":[],"ok":true})") << c.body;
        EXPECT_EQ(text("SELECT status || '|' || void_reason FROM orders WHERE id = ?1", o),
                  std::string("voided|") + c.stored)
            << c.body;
        // Sending the same request again finds no open order on the table, so a double tap can't
        // void or restock twice.
        auto again = ts::http_request(base, "POST", target, c.body, headers);
        EXPECT_EQ(again.status, 400) << c.body;
        EXPECT_EQ(again.body, R"({"error":"No open order"})") << c.body;
    }
    // Each void returned its two cakes, the refused second ones nothing.
    EXPECT_EQ(value("SELECT stock_qty FROM menu_items WHERE id = ?1", cake), 2 * std::size(cases));
    auto sent = events();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "order_voided"), static_cast<long>(std::size(cases)));
    // Voiding tells the other terminals over the bus but queues nothing in the outbox.
    EXPECT_EQ(value("SELECT COUNT(*) FROM sync_outbox"), 0);
}

// A void of a table paid in part says what goes back, per method: the open account's share is
// no money handed back.
TEST_F(Void, TheAnswerSaysWhatToGiveBack) {
    const std::int64_t t = table("V paid");
    line(order(t), item("Pide", 10000), 1, 10000);
    const std::string pay = fmt::format("/api/orders/{}/pay", t);
    ASSERT_EQ(post(pay, R"({"payment_method":"Cash","amount":20})").status, 200);
    ASSERT_EQ(post(pay, R"({"payment_method":"Card","amount":5})").status, 200);
    // Cash is paid a second time after the card. The answer must add it to the first, 20 + 10 =
    // 30.00, and keep the order in which the methods first appeared.
    ASSERT_EQ(post(pay, R"({"payment_method":"Cash","amount":10})").status, 200);
    // The four payments come to 50.00 of 110.00, so the order is still open and can be voided.
    ASSERT_EQ(post(pay, R"({"payment_method":"Açık Hesap","amount":15,"customer_name":"Ece"})").status, 200);
    auto r = post_empty(fmt::format("/api/orders/{}/void", t));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"hand_back":[{"amount_text":"₺30.00","method":"Cash"},{"amount_text":"₺5.00","method":"Card"}],"ok":true})");
}

// A body past the 2 MiB the void reads counts as none: the void goes ahead at once with an
// empty reason, without waiting for (or storing) the 50 MiB the head announces.
TEST_F(Void, ABodyPastItsLimitIsNotWaitedFor) {
    std::int64_t t = table("V big");
    std::int64_t o = order(t, "kitchen");
    std::string head = fmt::format("POST /api/orders/{}/void HTTP/1.1\r\nHost: x\r\n", t);
    for (const auto& [name, value] : session()) head += name + ": " + value + "\r\n";
    // The head announces 52428800 bytes and the test sends a few, so a server that waited for the
    // full length would sit until its time limit.
    head += "Content-Type: application/json\r\nContent-Length: 52428800\r\n\r\n";
    const auto t0 = std::chrono::steady_clock::now();
    // The text breaks off inside the string. Its readable part must not be taken as the reason,
    // which the empty reason below confirms.
    auto r = ts::http_send_raw(base, head + R"({"void_reason":"Spilled)");
    // Before the 10 s a stalled body is given; alone a few ms.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(text("SELECT status || '|' || void_reason FROM orders WHERE id = ?1", o), "voided|");
}

using Recent = MoneyServer;

TEST_F(Recent, TheTwentyFiveNewestWithTheirOrdersStatus) {
    EXPECT_EQ(get("/api/payments/recent").body, "[]");
    std::int64_t t = table("Masa 1");
    std::int64_t o = order(t);
    // There is a single order at this point, so no condition is needed.
    sql("UPDATE orders SET server_name = 'Ayşe'");
    line(o, item("Burger", 100000), 1, 100000);
    std::string pay = fmt::format("/api/orders/{}/pay", t);
    // The amounts 1.50 to 30.50 add up to 480.00 of the 1100.00 due, so the order stays open
    // throughout. Each method has to be added first, because just the venue's active ones are
    // accepted.
    for (int i = 1; i <= 30; ++i) {
        insert("INSERT OR IGNORE INTO payment_methods (name, active) VALUES (?1, 1)", fmt::format("M{}", i));
        ASSERT_EQ(post(pay, fmt::format(R"({{"payment_method":"M{}","amount":{}.5}})", i, i)).status, 200);
    }

    auto r = get("/api/payments/recent");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
    auto list = nlohmann::json::parse(r.body);
    ASSERT_EQ(list.size(), 25u);
    EXPECT_EQ(list[0]["payment_method"], "M30");
    // Thirty payments and room for 25: the list runs from the newest, M30, down to M6, and the
    // five oldest drop out.
    EXPECT_EQ(list[24]["payment_method"], "M6");
    std::int64_t newest = value("SELECT MAX(id) FROM order_payments");
    std::string at = text("SELECT created_at FROM order_payments WHERE id = ?1", newest);
    // Cuts out the first entry up to its closing brace. That works while the order is open, since
    // its hand-back list is empty and holds no braces of its own. The total is null for the same
    // state.
    EXPECT_EQ(r.body.substr(0, r.body.find('}') + 1),
              fmt::format(R"([{{"id":{},"order_id":{},"table_name":"Masa 1","server_name":"Ayşe",)"
                          R"("payment_method":"M30","amount_display":"30.50","order_status":"open",)"
                          R"("created_at":"{}","order_total_text":null,"refund_hand_back":[]}})",
                          newest, o, at));

    // Closed: every row of the order names what its refund would hand back, per method, all of
    // the order's payments counted (not only the listed ones) and the open account left out.
    ASSERT_EQ(post(pay, R"({"payment_method":"Açık Hesap","amount":100,"customer_name":"Ece"})").status, 200);
    // 1100.00 less 480.00 and the 100.00 on account leaves 520.00 in cash, which closes the order.
    ASSERT_EQ(post(pay, R"({"payment_method":"Cash"})").status, 200);
    list = nlohmann::json::parse(get("/api/payments/recent").body);
    ASSERT_EQ(list[0]["order_status"], "closed");
    EXPECT_EQ(list[0]["order_total_text"], "₺1100.00");
    // Entries of one order must agree, wherever they stand in the list.
    EXPECT_EQ(list[0]["refund_hand_back"], list[24]["refund_hand_back"]);
    const auto& back = list[0]["refund_hand_back"];
    // Thirty numbered methods and Cash make 31. That is more than the 25 listed payments, so the
    // sums can't come from the list itself, and the open account is not among them.
    ASSERT_EQ(back.size(), 31u);
    EXPECT_EQ(back[0], nlohmann::json({{"amount_text", "₺1.50"}, {"method", "M1"}}));
    EXPECT_EQ(back[30]["method"], "Cash");
    EXPECT_EQ(back[30]["amount_text"], "₺" + text("SELECT printf('%.2f', amount_cents / 100.0) FROM order_payments "
                                                  "WHERE payment_method = 'Cash'"));
    ASSERT_EQ(post_empty(fmt::format("/api/orders/{}/refund", o)).status, 200);
    // A repeated refund is refused and must not name any money to give back, or the guest could be
    // paid twice.
    EXPECT_EQ(nlohmann::json::parse(post_empty(fmt::format("/api/orders/{}/refund", o)).body).count("hand_back"), 0u);
    // The history shows the order's present status, so payments made long before the refund are
    // marked as refunded too.
    for (const auto& p : nlohmann::json::parse(get("/api/payments/recent").body))
        EXPECT_EQ(p["order_status"], "refunded");
}

}  // namespace
}  // namespace korvel::posmoney
