// The open account in every spelling staff may type, through the payment, the tab it opens and
// the settlement, and payment methods holding control characters, over real HTTP.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "money_server.hpp"
#include "util/strings.hpp"

namespace korvel::posmoney {
namespace {

class OpenAccountSpellings : public MoneyServer {
protected:
    ts::HttpResponse settle(std::int64_t tab_id, const std::string& method, const std::string& amount) {
        return ts::http_post_form(base, fmt::format("/tabs/{}/settle", tab_id),
                                  "method=" + util::percent_encode(method) + "&amount=" + amount, session());
    }
    ts::HttpResponse pay(std::int64_t table_id, const std::string& method, const char* amount = nullptr) {
        nlohmann::json body = {{"payment_method", method}, {"customer_name", "Ece"}};
        if (amount) body["amount"] = nlohmann::json::parse(amount);
        return post(fmt::format("/api/orders/{}/pay", table_id), body.dump());
    }
    std::string payments(std::int64_t order_id) { return ts::order_payments_text(db, order_id); }
    std::int64_t paid(std::int64_t order_id) {
        return value("SELECT COALESCE(SUM(amount_cents), 0) FROM order_payments WHERE order_id = ?1", order_id);
    }
    std::string tab_state(std::int64_t order_id) {
        return text("SELECT amount_cents || '|' || paid_cents || '|' || status FROM customer_tabs WHERE order_id = ?1",
                    order_id);
    }
};

// 35.00 at 10 % tax: 38.50. Cash 10.00 first, then the rest in the spelling.
TEST_F(OpenAccountSpellings, EverySpellingOpensTheTabThatTheSettlementPaysOff) {
    struct Case {
        const char* spelling;
        bool open;
    } cases[] = {
        {"Açık Hesap", true}, {" açık hesap ", true}, {"AÇIK HESAP", true}, {"AçIk HESAP", true},
        {"Açik Hesap", false}, {"AÇİK HESAP", false}, {"Acik Hesap", false},
        {"\u00a0Açık\u00a0Hesap", true},  // no-break spaces from a paste
    };
    const std::int64_t pide = item("Pide", 3500);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spelling);
        const std::int64_t t = table("Masa " + std::to_string(++n));
        const std::int64_t o = order(t);
        line(o, pide, 1, 3500);
        ASSERT_EQ(pay(t, "Cash", "10").status, 200);
        auto r = pay(t, c.spelling);
        if (!c.open) {
            // Another letter is no method of the venue: nothing is taken.
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.body, R"({"error":"Invalid payment method"})");
            EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "open");
            EXPECT_EQ(paid(o), 1000);
            EXPECT_EQ(value("SELECT COUNT(*) FROM customer_tabs WHERE order_id = ?1", o), 0);
            continue;
        }
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "closed");
        EXPECT_EQ(paid(o), 3850);
        // The tab owes what went on the account, not the cash.
        EXPECT_EQ(tab_state(o), "2850|0|open");
        const std::int64_t tab = value("SELECT id FROM customer_tabs WHERE order_id = ?1", o);

        // No spelling of the open account pays the open account back.
        for (const auto& other : cases) {
            if (!other.open) continue;
            settle(tab, other.spelling, "5");
            EXPECT_EQ(tab_state(o), "2850|0|open") << other.spelling;
        }
        // A part, then the rest: the account row shrinks and goes, the order stays paid in full.
        settle(tab, "Card", "10");
        EXPECT_EQ(tab_state(o), "2850|1000|open");
        EXPECT_EQ(payments(o), "Cash:1000,Açık Hesap:1850,Card:1000");  // as the method is spelled
        EXPECT_EQ(paid(o), 3850);
        settle(tab, "Cash", "0");
        EXPECT_EQ(tab_state(o), "2850|2850|settled");
        EXPECT_EQ(payments(o), "Cash:1000,Card:1000,Cash:1850");
        EXPECT_EQ(text("SELECT payment_method FROM orders WHERE id = ?1", o), "Cash + Card");
        EXPECT_EQ(paid(o), 3850);
    }
    // Tabs owe what is still on the account: nothing, once every tab is settled.
    EXPECT_EQ(value("SELECT COUNT(*) FROM customer_tabs WHERE status = 'open'"), 0);
}

TEST_F(OpenAccountSpellings, ControlCharactersInTheMethodAreRefused) {
    const std::int64_t t = table("Masa 9");
    const std::int64_t o = order(t);
    line(o, item("Pide", 3500), 1, 3500);
    // Each stays after trimming: a line break at either end is only trimmed away.
    const char* const forged[] = {"Card\n999,Card,99999.00", "Ca\rrd", "Ca\trd", "Card\x1b@", "Card\x7f",
                                  "Ca\xC2\x85rd", "Card\xC2\x9B" "1m"};
    for (const char* method : forged) {
        SCOPED_TRACE(::testing::PrintToString(method));
        auto r = pay(t, method);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, R"({"error":"Invalid payment method"})");
    }
    EXPECT_EQ(paid(o), 0);
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "open");
    // Accented letters and inner blanks are no control characters.
    insert("INSERT OR IGNORE INTO payment_methods (name, active) VALUES ('Yemek Kartı Ödeme', 1)");
    ASSERT_EQ(pay(t, "Açık Hesap", "20").status, 200);
    EXPECT_EQ(pay(t, "Yemek Kartı Ödeme", "1").status, 200);

    const std::int64_t tab = value("SELECT id FROM customer_tabs WHERE order_id = ?1", o);
    for (const char* method : forged) {
        SCOPED_TRACE(::testing::PrintToString(method));
        auto r = settle(tab, method, "5");
        EXPECT_EQ(r.status, 303);
        EXPECT_EQ(tab_state(o), "2000|0|open");
    }
    EXPECT_EQ(payments(o), "Açık Hesap:2000,Yemek Kartı Ödeme:100");
}

// Only the venue's active methods are taken, by the list's spelling: a look-alike that shows as
// "Cash" on a screen but is no cash by the drawer's count is refused, and nothing is written.
TEST_F(OpenAccountSpellings, OnlyTheVenuesActiveMethodsAreTakenAsTheListSpellsThem) {
    sql("DELETE FROM payment_methods;"
        "INSERT INTO payment_methods (name, active) VALUES ('Cash', 1), ('Card', 1), ('Multinet', 1), "
        "('Ticket', 0), ('Kredi Kartı', 1)");
    const std::int64_t pide = item("Pide", 100000);
    struct Case {
        const char* sent;
        const char* stored;  // nullptr: refused
    } cases[] = {
        {"Cash", "Cash"},
        {"Cash ", "Cash"},
        {" cash", "Cash"},
        {"multinet", "Multinet"},
        {"MULTİNET", "Multinet"},  // Turkish capitals: I is the dotless ı
        {"KREDİ KARTI", "Kredi Kartı"},
        {"\u202EhsaC", nullptr},  // right-to-left override: reads "Cash" on screen
        {"Cash\u2063", nullptr},  // an invisible separator
        {"Nakitt", nullptr},
        {"Nakit", nullptr},  // no method of this venue
        {"Ticket", nullptr},  // switched off
        {"", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sent));
        const std::int64_t t = table("Masa L" + std::to_string(++n));
        const std::int64_t o = order(t);
        line(o, pide, 1, 100000);
        auto r = pay(t, c.sent, "10");
        if (!c.stored) {
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.body, R"({"error":"Invalid payment method"})");
            EXPECT_EQ(paid(o), 0);
            EXPECT_EQ(value("SELECT COUNT(*) FROM sync_outbox"), 0);
            continue;
        }
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(payments(o), std::string(c.stored) + ":1000");
    }
    // A line separator at the end is white space: trimmed, it is the venue's Cash.
    const std::int64_t t = table("Masa LS");
    const std::int64_t o = order(t);
    line(o, pide, 1, 100000);
    ASSERT_EQ(pay(t, "Cash\u2028", "10").status, 200);
    EXPECT_EQ(payments(o), "Cash:1000");

    // Cash and Card missing from the list still have their buttons; switched off, they are refused.
    sql("DELETE FROM payment_methods WHERE name = 'Card'; UPDATE payment_methods SET active = 0 WHERE name = 'Cash'");
    EXPECT_EQ(pay(t, "card", "10").status, 200);
    EXPECT_EQ(pay(t, "Cash", "10").status, 400);
    EXPECT_EQ(payments(o), "Cash:1000,Card:1000");

    // The settlement takes the same methods.
    ASSERT_EQ(pay(t, "Açık Hesap", "30").status, 200);
    const std::int64_t tab = value("SELECT id FROM customer_tabs WHERE order_id = ?1", o);
    for (const char* method : {"Nakitt", "\u202EhsaC", "Cash"}) {
        auto r = settle(tab, method, "5");
        EXPECT_EQ(r.status, 400) << method;
        EXPECT_EQ(r.body, R"({"error":"Invalid payment method"})");
    }
    EXPECT_EQ(tab_state(o), "3000|0|open");
    EXPECT_EQ(settle(tab, " multinet ", "5").status, 303);
    EXPECT_EQ(tab_state(o), "3000|500|open");
    EXPECT_EQ(payments(o), "Cash:1000,Card:1000,Açık Hesap:2500,Multinet:500");
}

}  // namespace
}  // namespace korvel::posmoney
