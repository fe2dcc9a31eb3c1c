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
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "closed");
        EXPECT_EQ(paid(o), 3850);
        if (!c.open) {
            EXPECT_EQ(value("SELECT COUNT(*) FROM customer_tabs WHERE order_id = ?1", o), 0);
            continue;
        }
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
        EXPECT_EQ(payments(o), fmt::format("Cash:1000,{}:1850,Card:1000", c.spelling));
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

}  // namespace
}  // namespace korvel::posmoney
