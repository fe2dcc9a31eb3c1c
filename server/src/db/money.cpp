/*
 * Computes order totals, tax and remaining balances in integer cents, and converts amounts to and
 * from text and doubles. Calculations on stored values are held at the 64-bit limits, while
 * entered_cents and the checked functions return nothing for a result beyond kMaxAmountCents.
 * compute_order_money chains the steps: line sum, discount, net, tip, tax, total. The functions
 * share no state.
 */
#include "db/money.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace korvel::db {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t clamp128(__int128 v) {
    if (v > kMax) return kMax;
    if (v < kMin) return kMin;
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::string format_cents(std::int64_t cents) {
    constexpr std::int64_t kExactLimit = std::int64_t{1} << 46;
    char buf[64];
    // The bounds also keep INT64_MIN out of this branch, where negating it would overflow.
    if (cents > -kExactLimit && cents < kExactLimit) {
        // Below 2^46 the double path gives exactly these digits; integers avoid any doubt.
        const std::int64_t mag = cents < 0 ? -cents : cents;
        // The sign is printed separately because -5 / 100 is 0 and would lose it: magnitude 5
        // gives "0" and "05", hence "-0.05".
        std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cents < 0 ? "-" : "",
                      static_cast<long long>(mag / 100), static_cast<long long>(mag % 100));
    } else {
        std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(cents) / 100.0);
    }
    return buf;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // A sum overflows only when both operands have the same sign, so the sign of a tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &r)) return a < 0 ? kMin : kMax;
    return r;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // Subtracting a negative number can only overflow upwards, a positive one only downwards.
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
    return r;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // An overflowing product has no zero factor, so differing signs mean the lower limit.
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kMin : kMax;
    return r;
}

std::int64_t lines_subtotal(std::span<const MoneyLine> lines) {
    std::int64_t sum = 0;
    for (const MoneyLine& l : lines) {
        if (l.is_comp) continue;
        sum = saturating_add(sum, saturating_mul(l.quantity, l.unit_price_cents));
    }
    return sum;
}

std::int64_t tax_cents(std::int64_t net, std::int64_t tax_rate_percent) {
    // 128-bit product: the multiplication comes first, as the rule says, and cannot overflow.
    return clamp128(static_cast<__int128>(net) * tax_rate_percent / 100);
}

OrderMoney compute_order_money(std::span<const MoneyLine> lines, std::int64_t discount_cents,
                               std::int64_t tip_cents, std::int64_t tax_rate_percent) {
    OrderMoney m;
    m.subtotal = lines_subtotal(lines);
    // The outer max also covers a negative subtotal: -200 gives discount 0, and net is then raised
    // to 0.
    m.discount = std::max<std::int64_t>(std::min(discount_cents, m.subtotal), 0);
    m.net = std::max<std::int64_t>(clamp128(static_cast<__int128>(m.subtotal) - m.discount), 0);
    m.tip = std::max<std::int64_t>(tip_cents, 0);
    m.tax = tax_cents(m.net, tax_rate_percent);
    // Tax is taken on net, without the tip: subtotal 2000, discount 500, tip 100 and 10 percent
    // give 1500 + 100 + 150 = 1750.
    m.total = saturating_add(saturating_add(m.net, m.tip), m.tax);
    return m;
}

std::int64_t remaining_cents(std::int64_t total, std::int64_t paid) {
    return std::max<std::int64_t>(clamp128(static_cast<__int128>(total) - paid), 0);
}

std::int64_t decimal_to_cents(double amount) { return round_saturating(amount * 100.0); }

std::int64_t round_saturating(double v) {
    double x = std::round(v);
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(x)) return 0;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (x >= 9223372036854775808.0) return kMax;
    if (x <= -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(x);
}

std::optional<std::int64_t> entered_cents(double amount) {
    // Without this test NaN would turn into 0 cents and be accepted as an amount.
    if (!std::isfinite(amount)) return std::nullopt;
    const std::int64_t cents = decimal_to_cents(amount);
    if (cents > kMaxAmountCents || cents < -kMaxAmountCents) return std::nullopt;
    return cents;
}

namespace {

std::optional<std::int64_t> within_amounts(bool overflowed, std::int64_t r) {
    // After an overflow r holds the wrapped value, which may look valid: 2^32 times 2^32 wraps to
    // 0. The flag is therefore needed besides the range test.
    if (overflowed || r > kMaxAmountCents || r < -kMaxAmountCents) return std::nullopt;
    return r;
}

}  // namespace

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    const bool overflowed = __builtin_add_overflow(a, b, &r);
    return within_amounts(overflowed, r);
}

std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    const bool overflowed = __builtin_mul_overflow(a, b, &r);
    return within_amounts(overflowed, r);
}

}  // namespace korvel::db
