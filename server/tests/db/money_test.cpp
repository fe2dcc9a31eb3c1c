// Amount texts and the order money rule.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "db/money.hpp"

namespace korvel::db {
namespace {

// Both ends of the 64-bit range, used to show that results saturate instead of wrapping around.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(FormatCents, Table) {
    struct Case {
        std::int64_t cents;
        const char* text;
    };
    // -5 is the case to watch: -5 / 100 is 0 in C++, so the sign must be written separately or the
    // text would read 0.05. Near kMax neighbouring doubles are 16 apart, which turns
    // 92233720368547758.07 into 92233720368547760.00.
    const Case cases[] = {
        {1250, "12.50"},  {5, "0.05"},     {-199, "-1.99"},        {0, "0.00"},
        {100000, "1000.00"}, {-5, "-0.05"}, {-100, "-1.00"},       {99, "0.99"},
        // Last exact value, then the double path (2^46 = 70368744177664).
        {70368744177663, "703687441776.63"}, {70368744177664, "703687441776.64"},
        // Large magnitudes keep the precision of a double, as the rule says.
        {kMax, "92233720368547760.00"}, {kMin, "-92233720368547760.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_cents(c.cents), c.text) << c.cents;
}

TEST(OrderMoneyRule, Table) {
    struct Case {
        const char* name;
        std::vector<MoneyLine> lines;
        std::int64_t discount, tip, rate;
        OrderMoney want;
    };
    // Expected values run subtotal, discount, net, tip, tax, total. With 10000, discount 2500, tip
    // 300 and rate 8, net is 7500, tax 600 and total 8400; the tip is not taxed. A discount is
    // held between 0 and the subtotal: 5000 on 3000 becomes 3000.
    const Case cases[] = {
        {"complimentary line counts 0", {{2, 1500, false}, {1, 800, true}}, 0, 0, 0,
         {3000, 0, 3000, 0, 0, 3000}},
        {"discount above subtotal", {{2, 1500, false}}, 5000, 250, 10, {3000, 3000, 0, 250, 0, 250}},
        {"negative discount", {{1, 1000, false}}, -200, 0, 0, {1000, 0, 1000, 0, 0, 1000}},
        {"negative tip", {{1, 1000, false}}, 0, -100, 0, {1000, 0, 1000, 0, 0, 1000}},
        {"discount, tip and tax", {{1, 10000, false}}, 2500, 300, 8, {10000, 2500, 7500, 300, 600, 8400}},
        {"tax truncated", {{1, 999, false}}, 0, 0, 10, {999, 0, 999, 0, 99, 1098}},
        {"no lines", {}, 500, 100, 10, {0, 0, 0, 100, 0, 100}},
        {"negative line total floors net at 0", {{1, -500, false}}, 0, 0, 10, {-500, 0, 0, 0, 0, 0}},
        {"huge values saturate", {{kMax, 2, false}, {1, 1, false}}, 0, kMax, 100,
         {kMax, 0, kMax, kMax, kMax, kMax}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OrderMoney m = compute_order_money(c.lines, c.discount, c.tip, c.rate);
        EXPECT_EQ(m.subtotal, c.want.subtotal);
        EXPECT_EQ(m.discount, c.want.discount);
        EXPECT_EQ(m.net, c.want.net);
        EXPECT_EQ(m.tip, c.want.tip);
        EXPECT_EQ(m.tax, c.want.tax);
        EXPECT_EQ(m.total, c.want.total);
    }
}

TEST(OrderMoneyRule, RemainingNeverNegative) {
    EXPECT_EQ(remaining_cents(8400, 5000 + 4000), 0);
    EXPECT_EQ(remaining_cents(8400, 5000), 3400);
    // The true difference does not fit in 64 bits, so it stops at kMax.
    EXPECT_EQ(remaining_cents(kMax, kMin), kMax);
    // The product comes before the division, and the division truncates toward zero.
    EXPECT_EQ(tax_cents(7, 15), 1);
    // -9990 / 100 is -99.9; rounding down would give -100.
    EXPECT_EQ(tax_cents(-999, 10), -99);
    // The product exceeds 64 bits although the result fits. Capping it before the division would
    // leave about a hundredth of kMax.
    EXPECT_EQ(tax_cents(kMax, 100), kMax);
}

}  // namespace
}  // namespace korvel::db
