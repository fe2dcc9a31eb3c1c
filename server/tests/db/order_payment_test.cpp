/*
 * Tests how money is taken for a table's order and how a sale is reversed, after a few checks of
 * the amount and method helpers. A test lays down rows through the venue fixture, calls
 * record_payment, pay_table_order, refund_closed_order or void_table_orders, and then reads the
 * orders, payments, tabs and sync_outbox events back. Amounts are whole cents, and the tax rate
 * passed in counts only until the order has kept its own. Triggers that refuse outbox rows make a
 * late step fail, to show that the steps before it are undone as well.
 */
#include "db/order_payment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db/money.hpp"
#include "db/orders.hpp"
#include "db/settings.hpp"
#include "db/terminal.hpp"
#include "memdb.hpp"
#include "order_flow_fixture.hpp"

namespace korvel::db {
namespace {

using testing::VenueTest;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// The half second and the +03:00 offset make the later comparisons strict: they hold only if the
// text is stored as given, not reformatted or turned into UTC.
constexpr const char* kNow = "2026-01-05T12:00:00.5+03:00";

// The double product decides, not the decimal text: 1.005 * 100 is slightly below 100.5 and gives
// 100, while 12.345 * 100 reaches 1234.5 and gives 1235. Values beyond 64 bits must be caught
// before the conversion, because casting such a double to an integer is undefined in C++. NaN
// becomes 0.
TEST(DecimalToCents, RoundsTheDoubleProductHalfAwayFromZeroAndSaturates) {
    struct Case {
        double amount;
        std::int64_t cents;
    } cases[] = {
        {12.345, 1235},  {1.005, 100},        {-0.005, -1},     {0.0, 0},   {284.0, 28400},
        {0.015, 2},      {-12.345, -1235},    {1e300, kMax},    {-1e300, kMin},
        {92233720368547758.07, kMax},  // the product rounds to 2^63, one past the limit
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), kMax},
    };
    for (const auto& c : cases) EXPECT_EQ(decimal_to_cents(c.amount), c.cents) << c.amount;
}

TEST(OpenAccountMethod, TrimmedAndFoldedByTheTurkishRules) {
    struct Case {
        const char* method;
        bool open;
    } cases[] = {
        {"Açık Hesap", true},   {"  açık HESAP\t", true}, {"AçıK hEsAp", true},
        {"AÇIK HESAP", true},   {"açık hesap", true},     {"AçIk Hesap", true},  // I is the capital of ı
        {"Açik Hesap", false},  // dotted i
        {"AÇİK HESAP", false},  // İ is the capital of i
        {"Acik Hesap", false},  {"ACIK HESAP", false},
        {"Açık Hesap.", false},   {"", false}, {"AçıkHesap", false},
        // Blanks that read as one space on a page: doubled, no-break, ideographic, zero-width.
        {"Açık  Hesap", true}, {"\u00a0Açık\u00a0Hesap", true}, {"Açık\u3000Hesap\u200b", true},
        {"\ufeffAçık\u202fHesap", true},
        {"Cash", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_open_account_method(c.method), c.open) << c.method;
}

// Texts are compared as they are, so "cash" and "Cash" both appear. The second argument is used
// only when there is no payment, as when an order that comes to nothing is closed.
TEST(JoinedPaymentMethods, DistinctExactTextsInFirstPaymentOrder) {
    EXPECT_EQ(joined_payment_methods({{"Cash", 1}, {"Card", 2}, {"Cash", 3}}, "X"), "Cash + Card");
    EXPECT_EQ(joined_payment_methods({{"cash", 1}, {"Cash", 2}}, "X"), "cash + Cash");
    EXPECT_EQ(joined_payment_methods({}, "Card"), "Card");
}

// The member initialisers run after the VenueTest constructor has cleared the seeded rows, so the
// table and the burger survive. Derived members may therefore insert, but nothing may be added
// here that needs the seeded menu.
class Payment : public VenueTest {
protected:
    std::int64_t t1 = table("Masa 1");
    std::int64_t burger = item("Burger", "Food", 11000);

    std::int64_t outbox_count(const std::string& type) {
        return value("SELECT COUNT(*) FROM sync_outbox WHERE event_type = ?1", type);
    }
    std::string last_payload(const std::string& type) {
        // The highest id is the event queued last, so a test can check one payload after each step
        // without clearing the outbox.
        return text("SELECT payload_json FROM sync_outbox WHERE event_type = ?1 ORDER BY id DESC LIMIT 1",
                    type);
    }
    std::int64_t payments_of(std::int64_t order_id) {
        return value("SELECT COUNT(*) FROM order_payments WHERE order_id = ?1", order_id);
    }
    // A payment of `cents` (all that is due when absent) in `method` for the guest, with the
    // tab it opens stamped `utc_now`.
    std::optional<PaymentResult> pay(std::int64_t table_id, const std::string& method,
                                     std::optional<std::int64_t> cents, const std::string& guest = "",
                                     const std::string& phone = "",
                                     const std::string& utc_now = "2026-01-05T09:00:00+00:00",
                                     std::vector<ItemPayment> items = {}) {
        PaymentRequest request;
        request.method = method;
        request.amount_cents = cents;
        request.items = std::move(items);
        request.customer_name = guest;
        request.customer_phone = phone;
        // The rate is fixed at 10 % here; tests about other rates call record_payment directly.
        // kNow stamps the payment and utc_now the tab, so the two clocks can be told apart.
        return pay_table_order(db, table_id, request, 10, kNow, utc_now);
    }
    // An outbox that refuses every row: the change reported with it must not stay either.
    void break_outbox() {
        // RAISE(ABORT) undoes only the refused insert and leaves the transaction open in SQLite.
        // Earlier writes, such as the payment row, vanish only if the code under test rolls back
        // itself, which is what the tests using this look for.
        exec("CREATE TRIGGER outbox_down BEFORE INSERT ON sync_outbox "
             "BEGIN SELECT RAISE(ABORT, 'outbox down'); END;");
    }
};

// 4 x 110.00 at 10 % tax: 44000 + 4400 = 48400.
TEST_F(Payment, PartialThenRestClosesWithBothMethodsAndTheExactEvent) {
    std::int64_t o = order(t1, "kitchen");
    line(o, burger, 4, 11000);

    // 48400 - 20000 leaves 28400. A partial payment touches updated_at but keeps the kitchen
    // status, and it queues no order_closed event.
    auto first = record_payment(db, t1, "Cash", 20000, 10, kNow);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->order_id, o);
    EXPECT_FALSE(first->closed);
    EXPECT_EQ(first->recorded_cents, 20000);
    EXPECT_EQ(first->remaining_cents, 28400);
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "kitchen");
    EXPECT_EQ(text("SELECT updated_at FROM orders WHERE id = ?1", o), kNow);
    EXPECT_EQ(outbox_count("order_closed"), 0);

    // Without an amount, all that remains is taken.
    auto rest = record_payment(db, t1, "Card", std::nullopt, 10, kNow);
    ASSERT_TRUE(rest);
    EXPECT_TRUE(rest->closed);
    EXPECT_EQ(rest->recorded_cents, 28400);
    EXPECT_EQ(rest->remaining_cents, 0);
    EXPECT_EQ(text("SELECT status || '|' || payment_method || '|' || total_cents FROM orders WHERE id = ?1", o),
              "closed|Cash + Card|48400");
    // The payload is compared as whole text with its keys in alphabetical order, so a renamed,
    // added or reordered key fails here. Each line appears as menu item id, quantity and unit
    // price, and payments stay separate in the order they were taken.
    EXPECT_EQ(last_payload("order_closed"),
              R"({"d":0,"i":[[)" + std::to_string(burger) +
                  R"(,4,11000]],"m":"Cash + Card","o":)" + std::to_string(o) +
                  R"(,"p":[["Cash",20000],["Card",28400]],"t":"Masa 1","total_cents":48400})");
    EXPECT_EQ(text("SELECT created_at FROM sync_outbox WHERE event_type = 'order_closed'"), kNow);

    // A closed order is never paid again.
    EXPECT_FALSE(record_payment(db, t1, "Cash", std::nullopt, 10, kNow));
}

// An amount is cut down to what remains, so even the 64-bit limit records 48400 and closes the
// order. Zero and negative amounts still return a result, but write no row and close nothing.
TEST_F(Payment, AmountsAgainstWhatRemains) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> amount;
        std::int64_t recorded;
        bool closed;
        std::int64_t remaining;
    } cases[] = {
        {"more than due records the rest", 999999, 48400, true, 0},
        {"zero records nothing", 0, 0, false, 48400},
        {"negative records nothing", -1, 0, false, 48400},
        {"one cent", 1, 1, false, 48399},
        {"exactly due", 48400, 48400, true, 0},
        {"the 64-bit limit", kMax, 48400, true, 0},
    };
    for (const auto& c : cases) {
        // A table of its own keeps each case apart, since a payment goes to the active order of
        // the table.
        std::int64_t t = table(c.name);
        std::int64_t o = order(t, "open");
        line(o, burger, 4, 11000);
        auto r = record_payment(db, t, "Cash", c.amount, 10, kNow);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->recorded_cents, c.recorded) << c.name;
        EXPECT_EQ(r->closed, c.closed) << c.name;
        EXPECT_EQ(r->remaining_cents, c.remaining) << c.name;
        EXPECT_EQ(payments_of(o), c.recorded > 0 ? 1 : 0) << c.name;
    }
}

// The comp line does not count, so the subtotal is 2 * 1500 = 3000. The discount of 5000 is cut to
// 3000 and stored that way, the tip of -100 counts as 0, and the total is 0. The order closes with
// the requested method, although no payment row names one.
TEST_F(Payment, DiscountAboveSubtotalNegativeTipAndCompLinesCloseWithoutAPaymentRow) {
    std::int64_t o = order(t1, "open", "2026-01-05T09:00:00+00:00", 5000, -100);
    line(o, burger, 2, 1500);
    line(o, burger, 1, 800, /*comp=*/true, "big");
    auto r = record_payment(db, t1, "Card", std::nullopt, 10, kNow);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->closed);
    EXPECT_EQ(r->recorded_cents, 0);
    EXPECT_EQ(payments_of(o), 0);
    EXPECT_EQ(text("SELECT payment_method || '|' || discount_cents || '|' || total_cents FROM orders WHERE id = ?1", o),
              "Card|3000|0");
    std::string b = std::to_string(burger);
    // The comp line is still listed with its price of 800, while the total stays 0.
    EXPECT_EQ(last_payload("order_closed"),
              R"({"d":3000,"i":[[)" + b + R"(,2,1500],[)" + b + R"(,1,800]],"m":"Card","o":)" +
                  std::to_string(o) + R"(,"p":[],"t":"Masa 1","total_cents":0})");
}

TEST_F(Payment, DiscountTaxAndTipFollowTheMoneyRule) {
    // Subtotal 10000, discount 2500, tax 8 %: net 7500, tax 600, tip 300 -> 8400.
    std::int64_t o = order(t1, "open", "2026-01-05T09:00:00+00:00", 2500, 300);
    line(o, burger, 1, 10000);
    // 8400 - 5000 leaves the 3400 expected below. The row is written directly and keeps no rate on
    // the order, so the 8 % passed in still applies.
    payment(o, 5000);
    auto r = record_payment(db, t1, "Cash", std::nullopt, 8, kNow);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->recorded_cents, 3400);
    EXPECT_EQ(value("SELECT total_cents FROM orders WHERE id = ?1", o), 8400);
    // 999 at 10 %: the tax is truncated, 99.
    std::int64_t t2 = table("Masa 2");
    line(order(t2, "open"), burger, 1, 999);
    // 999 + 99 = 1098, less the one cent paid. Rounding the tax to 100 would leave 1098.
    EXPECT_EQ(record_payment(db, t2, "Cash", 1, 10, kNow)->remaining_cents, 1097);
}

// From its first payment on an order keeps the rate it was charged at: a later change of the
// venue's rate bills only orders nobody has paid yet.
TEST_F(Payment, AnOrderKeepsItsTaxRateOnceAPaymentIsTaken) {
    std::int64_t o = order(t1, "open");
    line(o, burger, 2, 10000);  // 220.00 at 10 %
    std::int64_t t2 = table("Masa 2");
    line(order(t2, "open"), burger, 1, 10000);
    // Nothing taken yet: the order still follows the venue.
    EXPECT_EQ(record_payment(db, t1, "Cash", 0, 10, kNow)->remaining_cents, 22000);
    EXPECT_EQ(value("SELECT tax_rate_percent IS NULL FROM orders WHERE id = ?1", o), 1);
    EXPECT_EQ(record_payment(db, t1, "Cash", 21000, 10, kNow)->remaining_cents, 1000);

    // The venue drops its rate to 0 %: at that rate 210.00 paid would be above the 200.00 due.
    run("UPDATE pos_settings SET tax_rate_percent = 0");
    // Rows changed by plain SQL do not pass through the settings code, so the cache must be
    // dropped for the new rate to be seen.
    invalidate_settings_cache(db);
    TableOrder paid = load_table_order(db, t1);
    EXPECT_EQ(paid.tax_rate_percent, 10);
    EXPECT_EQ(paid.total_display, "220.00");
    EXPECT_EQ(paid.remaining_display, "10.00");
    EXPECT_EQ(load_table_order(db, t2).total_display, "100.00");
    // The order can still be changed and closed, at its own rate.
    ASSERT_TRUE(update_order_details(db, t1, {{}, 5.0, {}, {}, {}, {}}));
    // The 0 passed here is ignored in favour of the 10 % kept with the first payment. At 0 % the
    // order would come to 20500, less than the 21000 already paid.
    auto rest = record_payment(db, t1, "Card", std::nullopt, 0, kNow);
    ASSERT_TRUE(rest);
    EXPECT_TRUE(rest->closed);
    EXPECT_EQ(rest->recorded_cents, 1500);
    EXPECT_EQ(rest->tax_rate_percent, 10);
    EXPECT_EQ(value("SELECT total_cents FROM orders WHERE id = ?1", o), 22500);
    EXPECT_EQ(load_receipt_order(db, o)->tax_display, "20.00");
    // Nobody had paid on this order, so it is billed at the new rate: 10000 with no tax.
    EXPECT_EQ(record_payment(db, t2, "Card", std::nullopt, 0, kNow)->recorded_cents, 10000);
}

// 100.00 paid at 10 % tax before orders kept their rate, then the rate set to 0: the order
// comes to 100.00 with 110.00 paid.
TEST_F(Payment, PaymentsAboveTheTotalKeepTheOrderOpen) {
    std::int64_t o = order(t1, "open");
    line(o, burger, 1, 10000);
    // Inserting the payment directly leaves the order without a kept rate, so the rate passed to
    // record_payment decides the total.
    payment(o, 11000);
    // Both ways of asking are refused, for the rest and for a fixed amount: a total of 10000 below
    // 11000 paid would close the order with more money than it bills.
    for (auto amount : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{500}}) {
        try {
            record_payment(db, t1, "Card", amount, 0, kNow);
            ADD_FAILURE() << "closed below its payments";
        } catch (const OrderRefused& e) {
            EXPECT_STREQ(e.what(), kPaidAboveTotal);
        }
    }
    EXPECT_EQ(payments_of(o), 1);
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "open");
    // At the rate it was paid at, it closes with no further payment.
    auto r = record_payment(db, t1, "Card", std::nullopt, 10, kNow);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->closed);
    EXPECT_EQ(payments_of(o), 1);
    EXPECT_EQ(value("SELECT total_cents FROM orders WHERE id = ?1", o), 11000);
}

// Closed orders do not count as active, even when they are the only ones. Both active orders carry
// the fixture's default created_at, so the later row has to win the tie.
TEST_F(Payment, OnlyTheNewestActiveOrderOfAnExistingTable) {
    EXPECT_FALSE(record_payment(db, t1, "Cash", std::nullopt, 10, kNow));
    order(t1, "closed");
    std::int64_t older = order(t1, "open");
    std::int64_t newer = order(t1, "ready");
    line(older, burger, 1, 100);
    line(newer, burger, 1, 200);
    auto r = record_payment(db, t1, "Cash", std::nullopt, 0, kNow);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->order_id, newer);
    EXPECT_EQ(r->recorded_cents, 200);
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments"), 1);
}

TEST_F(Payment, AFailedCloseLeavesNoPaymentRow) {
    std::int64_t o = order(t1, "open");
    line(o, burger, 1, 1000);
    break_outbox();
    EXPECT_THROW(record_payment(db, t1, "Cash", std::nullopt, 10, kNow), DbError);
    EXPECT_EQ(payments_of(o), 0);
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "open");
    // The connection is usable again and a partial payment (no event) still goes through.
    EXPECT_EQ(record_payment(db, t1, "Cash", 500, 10, kNow)->remaining_cents, 600);
}

TEST_F(Payment, ItemPaymentsCapAtTheQuantityAndNameOnlyThisOrdersLines) {
    std::int64_t o = order(t1, "open");
    std::int64_t a = line(o, burger, 3, 100);
    std::int64_t b = line(o, burger, 5, 100, false, "big");
    std::int64_t other = line(order(table("Masa 9"), "open"), burger, 4, 100);
    // A line of another order (moved there since the screen showed it): nothing is written.
    EXPECT_THROW(pay(t1, "Cash", 300, "", "", "", {{a, 1}, {other, 2}}), OrderChanged);
    EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments"), 0);
    EXPECT_EQ(value("SELECT COALESCE(SUM(paid_qty), 0) FROM order_items"), 0);
    // Line `a` has 3, so asking for 5 marks 3. The entries for `b` add up to 2 + 1 = 3, while a
    // quantity of 0 and a line id of 0 are skipped, not refused. The money comes from the 300
    // asked for, not from the lines named.
    auto r = pay(t1, "Cash", 300, "", "", "", {{a, 5}, {b, 2}, {b, 0}, {0, 3}, {b, 1}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->recorded_cents, 300);
    EXPECT_EQ(value("SELECT paid_qty FROM order_items WHERE id = ?1", a), 3);
    EXPECT_EQ(value("SELECT paid_qty FROM order_items WHERE id = ?1", b), 3);
    EXPECT_EQ(value("SELECT COALESCE(paid_qty, 0) FROM order_items WHERE id = ?1", other), 0);
}

// The tab holds what one guest put on account for this order, so the 10000 in cash leave no trace
// in it. Baran's payments add up under one uid: 5000 + 3000 = 8000, and later 9000.
TEST_F(Payment, OpenAccountTabsOwePerCustomerWhatWasPutOnAccount) {
    std::int64_t o = order(t1, "open");
    line(o, burger, 4, 11000);
    pay(t1, "Cash", 10000);
    EXPECT_EQ(outbox_count("tab_opened"), 0);
    auto first = pay(t1, " açık HESAP ", 5000, "  Baran ", " 0555 ");  // spelt otherwise, still the account
    ASSERT_TRUE(first);
    EXPECT_TRUE(testdb::is_uuid_v4(first->tab_uid));
    EXPECT_EQ(text("SELECT created_at FROM customer_tabs WHERE order_id = ?1", o), "2026-01-05T09:00:00+00:00");
    // A tab is found again by its guest, and its event reports the new sum, not just the 3000
    // added. The phone in the event is the blank one of this request, although the customer keeps
    // 0555.
    auto more = pay(t1, "Açık Hesap", 3000, "Baran", "", "2026-01-05T09:30:00+00:00");
    EXPECT_EQ(more->tab_uid, first->tab_uid);
    EXPECT_EQ(last_payload("tab_opened"),
              R"({"amount_cents":8000,"customer_name":"Baran","customer_phone":"","tab_uid":")" +
                  first->tab_uid + R"(","table_name":"Masa 1","total_cents":8000})");

    // A second guest on the same order gets a tab of their own part; Baran keeps his.
    auto second = pay(t1, "Açık Hesap", 2000, "", "", "2026-01-05T10:00:00+00:00");
    EXPECT_NE(second->tab_uid, first->tab_uid);
    EXPECT_EQ(last_payload("tab_opened"),
              R"({"amount_cents":2000,"customer_name":"Genel Müşteri","customer_phone":"","tab_uid":")" +
                  second->tab_uid + R"(","table_name":"Masa 1","total_cents":2000})");

    // Baran again: his own tab grows, under the same uid.
    auto third = pay(t1, "Açık Hesap", 1000, "baran", "", "2026-01-05T11:00:00+00:00");
    EXPECT_EQ(third->tab_uid, first->tab_uid);
    EXPECT_EQ(value("SELECT COUNT(*) FROM customer_tabs"), 2);
    EXPECT_EQ(text("SELECT group_concat(v, ',') FROM (SELECT c.name || '|' || c.phone || '=' || t.amount_cents AS v "
                   "FROM customer_tabs t JOIN customers c ON c.id = t.customer_id ORDER BY t.id)"),
              "Baran|0555=9000,Genel Müşteri|=2000");
    // One event for each of the four payments on account, whether it opened a tab or raised one.
    EXPECT_EQ(outbox_count("tab_opened"), 4);
}

TEST_F(Payment, NothingOnAccountWritesNoTab) {
    // Nothing taken on account (a zero amount, or an order that comes to nothing) is no debt.
    std::int64_t o = order(t1, "open");
    line(o, burger, 1, 7000);
    payment(o, 3000, "Cash");
    auto none = pay(t1, "Açık Hesap", 0, "Ayşe");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->recorded_cents, 0);
    EXPECT_TRUE(none->tab_uid.empty());

    std::int64_t t2 = table("Masa 2");
    std::int64_t empty = order(t2, "open");
    // An order without lines comes to 0, so it closes with nothing put on account, and neither a
    // tab nor an event may appear.
    auto closed = pay(t2, "Açık Hesap", std::nullopt, "Ayşe");
    EXPECT_TRUE(closed->closed);
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", empty), "closed");
    EXPECT_EQ(value("SELECT COUNT(*) FROM customer_tabs"), 0);
    EXPECT_EQ(outbox_count("tab_opened"), 0);
}

TEST_F(Payment, AnExistingTabWithoutUidGetsOne) {
    std::int64_t o = order(t1, "open");
    line(o, burger, 1, 11000);
    std::int64_t c = insert("INSERT INTO customers (name, created_at) VALUES ('Baran', 'x')");
    // The old amount of 1 shows how the sum is made: the tab ends at 900, not 901, so it is set
    // from the order's payments on account and not added to.
    run("INSERT INTO customer_tabs (tab_uid, customer_id, order_id, amount_cents, created_at) "
        "VALUES ('', ?1, ?2, 1, 'x')", c, o);
    auto r = pay(t1, "Açık Hesap", 900, "Baran");
    EXPECT_TRUE(testdb::is_uuid_v4(r->tab_uid));
    EXPECT_EQ(text("SELECT tab_uid FROM customer_tabs WHERE order_id = ?1", o), r->tab_uid);
    EXPECT_EQ(value("SELECT amount_cents FROM customer_tabs WHERE order_id = ?1", o), 900);
}

// A reversed sale leaves nobody owing it: the order's open tabs end in the same transaction,
// each with the event of a changed tab; a tab settled before stays as it was.
TEST_F(Payment, RefundAndVoidEndTheOrdersOpenTabs) {
    std::int64_t ann = insert("INSERT INTO customers (name, phone, created_at) VALUES ('Ann', '0555', 'x')");
    auto tab = [&](std::int64_t order_id, std::int64_t amount, std::int64_t paid, const char* status,
                   const char* uid) {
        return insert("INSERT INTO customer_tabs (tab_uid, customer_id, order_id, table_name, amount_cents, "
                      "paid_cents, status, created_at) VALUES (?1, ?2, ?3, 'Masa 1', ?4, ?5, ?6, 'x')",
                      uid, ann, order_id, amount, paid, status);
    };
    std::int64_t closed = order(t1, "closed");
    run("UPDATE orders SET total_cents = 5000 WHERE id = ?1", closed);
    payment(closed, 3000, "Açık Hesap");
    payment(closed, 2000, "Cash");  // 2000 of the 5000 on account already settled
    std::int64_t refunded_tab = tab(closed, 5000, 2000, "open", "tab-r");
    std::int64_t settled_tab = tab(closed, 700, 700, "settled", "tab-s");

    // The row keeps 5000 owed and 2000 paid, but the event gives 2000 as the amount, just what was
    // already paid, so a receiver sees nothing left to collect. The settled tab neither changes
    // nor sends an event.
    ASSERT_TRUE(refund_closed_order(db, closed, kNow));
    EXPECT_EQ(text("SELECT status || '|' || amount_cents || '|' || paid_cents FROM customer_tabs WHERE id = ?1",
                   refunded_tab),
              "cancelled|5000|2000");  // what the guest once owed is kept
    EXPECT_EQ(text("SELECT status || '|' || amount_cents FROM customer_tabs WHERE id = ?1", settled_tab),
              "settled|700");
    EXPECT_EQ(last_payload("tab_opened"),
              R"({"amount_cents":2000,"customer_name":"Ann","customer_phone":"0555","tab_uid":"tab-r",)"
              R"("table_name":"Masa 1","total_cents":2000})");
    EXPECT_EQ(outbox_count("tab_opened"), 1);

    std::int64_t active = order(t1, "open");
    line(active, burger, 1, 11000);
    payment(active, 4000, "Açık Hesap");
    std::int64_t voided_tab = tab(active, 4000, 0, "open", "");
    // This tab had no uid, and its event needs one, so ending it creates the uid as well.
    EXPECT_EQ(void_table_orders(db, t1, "Guest left", kNow), 1);
    EXPECT_EQ(text("SELECT status || '|' || amount_cents FROM customer_tabs WHERE id = ?1", voided_tab),
              "cancelled|4000");
    EXPECT_TRUE(testdb::is_uuid_v4(text("SELECT tab_uid FROM customer_tabs WHERE id = ?1", voided_tab)));
    EXPECT_EQ(outbox_count("tab_opened"), 2);
    // Nothing is owed any more on either order.
    EXPECT_EQ(value("SELECT COUNT(*) FROM customer_tabs WHERE status = 'open'"), 0);

    // A refund whose event cannot be queued ends no tab either.
    std::int64_t again = order(table("Masa 5"), "closed");
    std::int64_t kept = tab(again, 900, 0, "open", "tab-k");
    break_outbox();
    // Cancelling the tab and queuing its event must share one transaction with the refund,
    // otherwise the tab would end while the sale still stands.
    EXPECT_THROW(refund_closed_order(db, again, kNow), DbError);
    EXPECT_EQ(text("SELECT status FROM customer_tabs WHERE id = ?1", kept), "open");
}

// The payment, its paid quantities, the guest and the tab land together or not at all.
TEST_F(Payment, AnOpenAccountPaymentIsNeverWrittenWithoutItsTabAndEvent) {
    std::int64_t o = order(t1, "open");
    std::int64_t l = line(o, burger, 1, 11000);
    // Refuses only tab_opened, so the failure comes from the tab's own event and not from closing
    // the order; 900 of 12100 is a partial payment anyway.
    exec("CREATE TRIGGER no_tabs BEFORE INSERT ON sync_outbox WHEN NEW.event_type = 'tab_opened' "
         "BEGIN SELECT RAISE(ABORT, 'tab queue down'); END;");
    EXPECT_THROW(pay(t1, "Açık Hesap", 900, "Baran", "", "", {{l, 1}}), DbError);
    EXPECT_EQ(payments_of(o), 0);
    EXPECT_EQ(value("SELECT paid_qty FROM order_items WHERE id = ?1", l), 0);
    EXPECT_EQ(value("SELECT COUNT(*) FROM customer_tabs"), 0);
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers WHERE name = 'Baran'"), 0);
    // The rate kept with a first payment has to go back to null too, or an unpaid order would stop
    // following the venue's rate.
    EXPECT_EQ(value("SELECT tax_rate_percent IS NULL FROM orders WHERE id = ?1", o), 1);
}

TEST_F(Payment, RefundOnlyFromClosedWithItsPaymentsAndTotal) {
    std::int64_t o = order(t1, "closed");
    // The fixture leaves the total unset, and the refund event reports the stored total, so it is
    // written here.
    run("UPDATE orders SET total_cents = 48400 WHERE id = ?1", o);
    payment(o, 20000, "Cash");
    payment(o, 28400, "Card");
    std::int64_t open = order(table("Masa 2"), "open");

    EXPECT_TRUE(refund_closed_order(db, o, kNow));
    EXPECT_EQ(last_payload("order_refunded"),
              "{\"order_id\":" + std::to_string(o) +
                  R"(,"p":[["Cash",20000],["Card",28400]],"refunded_at":")" + kNow +
                  R"(","total_cents":48400})");
    EXPECT_EQ(text("SELECT status || '|' || updated_at FROM orders WHERE id = ?1", o),
              std::string("refunded|") + kNow);

    // The order is now refunded, no longer closed, so a second call reverses nothing. Open orders
    // and unknown ids also answer false instead of throwing, and none of the three calls queues an
    // event.
    EXPECT_FALSE(refund_closed_order(db, o, kNow));
    EXPECT_FALSE(refund_closed_order(db, open, kNow));
    EXPECT_FALSE(refund_closed_order(db, 999, kNow));
    EXPECT_EQ(outbox_count("order_refunded"), 1);
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", open), "open");

    std::int64_t zero = order(table("Masa 3"), "closed");
    // A closed order without payments can be refunded as well; its event then carries an empty
    // list, not a missing key.
    EXPECT_TRUE(refund_closed_order(db, zero, kNow));
    EXPECT_NE(last_payload("order_refunded").find(R"("p":[])"), std::string::npos);

    std::int64_t again = order(table("Masa 4"), "closed");
    break_outbox();
    EXPECT_THROW(refund_closed_order(db, again, kNow), DbError);
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", again), "closed");
}

// Stock comes back from every line of the two active orders, whether comp or partly paid: 0 + 2 +
// 5 = 7. The 7 on the closed order stay sold, and the uncounted tea stays at -1. The cake becomes
// available again because it has stock.
TEST_F(Payment, VoidReturnsEveryLineOfEveryActiveOrderToStock) {
    std::int64_t tracked = item("Cake", "Dessert", 500, 0);
    std::int64_t untracked = item("Tea", "Drinks", 100, -1);
    run("UPDATE menu_items SET is_available = 0 WHERE id = ?1", tracked);
    std::int64_t a = order(t1, "open");
    std::int64_t b = order(t1, "kitchen");
    std::int64_t done = order(t1, "closed");
    line(a, tracked, 2, 500, /*comp=*/true);
    std::int64_t part = line(b, tracked, 5, 500);
    run("UPDATE order_items SET paid_qty = 3 WHERE id = ?1", part);
    line(b, untracked, 4, 100);
    line(done, tracked, 7, 500);
    payment(b, 1500);

    EXPECT_EQ(void_table_orders(db, t1, "Guest left", kNow), 2);
    EXPECT_EQ(value("SELECT stock_qty FROM menu_items WHERE id = ?1", tracked), 7);
    EXPECT_EQ(value("SELECT is_available FROM menu_items WHERE id = ?1", tracked), 1);
    EXPECT_EQ(value("SELECT stock_qty FROM menu_items WHERE id = ?1", untracked), -1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE status = 'voided' AND void_reason = 'Guest left' "
                    "AND updated_at = ?1", kNow),
              2);
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", done), "closed");
    // Voiding keeps the payment rows. No tab is open here, so the outbox stays empty as well.
    EXPECT_EQ(payments_of(b), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM sync_outbox"), 0);

    // With no active order left the second call finds nothing to void, so stock is not returned
    // twice.
    EXPECT_EQ(void_table_orders(db, t1, "again", kNow), 0);
    EXPECT_EQ(value("SELECT stock_qty FROM menu_items WHERE id = ?1", tracked), 7);
}

}  // namespace
}  // namespace korvel::db
