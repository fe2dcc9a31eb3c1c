#pragma once
// Money rules shared by every total the system shows or stores. Amounts are 64-bit signed
// integers of cents, percentages whole numbers. No database in here.
//
// All arithmetic saturates at the 64-bit limits instead of wrapping, so a corrupt or hostile
// value (a huge quantity or price) gives a capped total, never a negative wrap-around.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvel::db {

// The amount text of records' *_display fields: cents / 100 with exactly two decimals, a point,
// no grouping and no currency symbol; "-" in front of a negative amount. 1250 -> "12.50",
// -5 -> "-0.05", 0 -> "0.00". Magnitudes from 2^46 cents up show the double value rounded to
// two decimals.
std::string format_cents(std::int64_t cents);

// a + b, a - b and a * b, held at INT64_MIN / INT64_MAX instead of overflowing.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);
std::int64_t saturating_mul(std::int64_t a, std::int64_t b);

// One line of an order as the money rule sees it.
struct MoneyLine {
    std::int64_t quantity = 0;
    std::int64_t unit_price_cents = 0;
    bool is_comp = false;  // complimentary lines count 0
};

struct OrderMoney {
    std::int64_t subtotal = 0;  // sum of quantity x unit price over the non-complimentary lines
    std::int64_t discount = 0;  // stored discount limited to 0..subtotal
    std::int64_t net = 0;       // subtotal - discount, never below 0
    std::int64_t tip = 0;       // stored tip, a negative one counting as 0
    std::int64_t tax = 0;       // net x rate / 100, truncated toward zero
    std::int64_t total = 0;     // net + tip + tax
};

// The order money rule. Paid quantities are not subtracted: what was paid is accounted for by
// the order's payments (see remaining_cents).
OrderMoney compute_order_money(std::span<const MoneyLine> lines, std::int64_t discount_cents,
                               std::int64_t tip_cents, std::int64_t tax_rate_percent);

// subtotal of the lines alone (the first step of the rule).
std::int64_t lines_subtotal(std::span<const MoneyLine> lines);

// net x rate / 100 with the multiplication first and the division truncating toward zero.
std::int64_t tax_cents(std::int64_t net, std::int64_t tax_rate_percent);

// What is still to pay: total - paid, never below 0.
std::int64_t remaining_cents(std::int64_t total, std::int64_t paid);

// Cents of a decimal amount of currency units from a JSON body: amount x 100 in double
// precision, rounded half away from zero, held at the 64-bit limits; NaN gives 0.
// 12.345 -> 1235, 1.005 -> 100 (the product lies just below 100.5), -0.005 -> -1.
std::int64_t decimal_to_cents(double amount);

// x rounded to the nearest integer, halves away from zero, held at the 64-bit limits; NaN
// gives 0. The rounding step of decimal_to_cents. Also reads the REAL that SQL TOTAL() gives,
// so that a report sum holds at the limits where SUM() would fail the whole report.
std::int64_t round_saturating(double x);

// The largest amount, in cents, that anything typed or sent from outside may stand for
// (10^13 currency units): far above any real till, far below where sums of a few such amounts
// could leave the 64-bit range.
inline constexpr std::int64_t kMaxAmountCents = 1'000'000'000'000'000;

// Cents of an amount entered in a form, as decimal_to_cents, or nothing when the amount is
// not a finite number or its cents lie beyond +-kMaxAmountCents: such an entry is refused
// instead of being stored at the 64-bit limit.
std::optional<std::int64_t> entered_cents(double amount);

// a + b and a * b when the result stays within +-kMaxAmountCents, else nothing.
std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b);

}  // namespace korvel::db
