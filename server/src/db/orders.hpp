#pragma once
// A table's order and its lines: putting items on the order, changing a line, and the reads
// that turn an order into records for the terminal, the cart and the receipt.
//
// An order is active while its status is 'open', 'kitchen' or 'ready'; a table's active order
// is the active one with the highest id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/db.hpp"
#include "util/time.hpp"

namespace korvel::db {

struct PosSettings;

// A change that would leave an order's money wrong (a total below what is already paid, an
// amount beyond kMaxAmountCents, a paid line moved without its money). what() is the text the
// terminal shows; the change is not made. A DbError, so callers that skip failed writes skip
// it too.
struct OrderRefused : DbError {
    explicit OrderRefused(std::string text) : DbError(DbErrorKind::engine, std::move(text)) {}
};

// An id from the request that names no row (the table of an order, the menu item of a line):
// what() is the terminal's text, nothing is changed, and the handlers answer 404. Checked
// before the write, so the database's own reference check never has to answer for it.
struct NotFound : DbError {
    explicit NotFound(std::string text) : DbError(DbErrorKind::no_row, std::move(text)) {}
};

inline constexpr const char* kTableNotFound = "Table not found";
inline constexpr const char* kMenuItemNotFound = "Menu item not found";

inline constexpr const char* kOrderAmountOutOfRange = "The line or order total is out of range";
inline constexpr const char* kLinePricesDiffer =
    "The same item is on both tables at different prices; change one of them first";
inline constexpr const char* kEqualLinePriceDiffers =
    "The same item is already on the order at another price; change that line instead";
inline constexpr const char* kPaidLineMoved =
    "A line that is already paid cannot be moved; its payment stays with this table";
inline constexpr const char* kPaidAboveTotal =
    "More has been paid than this order now comes to (the tax rate may have changed); it cannot "
    "be closed below its payments";
inline constexpr const char* kTaxRatesDiffer =
    "The two tables are billed at different tax rates and one of them has been paid into; "
    "close one of them before merging";
inline constexpr const char* kTotalBelowPaid =
    "The new total would be less than what has already been paid for this order";

// Checks the order as it now stands on the caller's locked connection: every line total and the
// order total by the money rule (at the rate the order keeps since its first payment, else at
// `tax_rate_percent`, in checked arithmetic) within
// kMaxAmountCents, and, with `keep_paid`, the total not below the sum of the order's payments.
// Throws OrderRefused; the caller's transaction then rolls the change back.
void check_order_money(Connection& conn, std::int64_t order_id, std::int64_t tax_rate_percent,
                       bool keep_paid);

struct OrderLine {
    std::int64_t id = 0;
    std::int64_t menu_item_id = 0;
    std::string name;  // the item's name when the line was first added
    std::string options_text;
    std::string item_note;
    std::int64_t quantity = 0;
    std::int64_t unit_price_cents = 0;
    std::string station;   // the menu item's current station; "Kitchen" when none
    std::string category;  // the menu item's current category; empty when none
    bool is_comp = false;
    std::int64_t paid_qty = 0;
    // What the kitchen has been sent of the line (all of it for lines from before this was
    // counted), and how much of that its latest addition brought. Neither exceeds quantity.
    // Meaningful once the order has left 'open'.
    std::int64_t kitchen_sent_qty = 0;
    std::int64_t kitchen_new_qty = 0;
    std::string unit_price_display;
    std::string line_total_display;  // 0.00 for a complimentary line
};

struct TableOrder {
    std::int64_t order_id = 0;  // 0 when the table has no active order
    std::string status = "open";
    std::string server_name = "Cashier";
    std::string guest_name;
    std::string note;
    std::vector<OrderLine> lines;
    std::int64_t discount_cents = 0;  // as limited by the money rule
    std::int64_t tip_cents = 0;       // negative stored tips read as 0
    std::int64_t paid_cents = 0;
    std::int64_t tax_rate_percent = 0;  // the order's own once paid, else the venue's
    std::string currency_symbol;
    std::string subtotal_display, discount_display, tip_display, tax_display, total_display,
        paid_display, remaining_display;
};

struct ReceiptOrder {
    std::int64_t order_id = 0;
    std::string table_name;
    std::string server_name, guest_name, status, payment_method, note, updated_at;
    std::vector<OrderLine> lines;
    std::int64_t discount_cents = 0;
    std::int64_t tip_cents = 0;
    std::int64_t tax_rate_percent = 0;
    std::string venue_name, currency_symbol, receipt_footer;
    std::string paper_width;
    std::string subtotal_display, discount_display, tip_display, tax_display, total_display;
};

// Puts quantity of a menu item with the chosen options (names joined with " • ", in the given
// order; unknown option ids skipped) on the table's active order, opening an 'open' order when
// there is none. An equal charged line (same item, same options text) only grows (a free line
// of the item stays as it is); a new line gets the
// menu price plus extras, less the happy-hour discount on the local clock. Takes tracked stock
// and notes on the line how much it took. Quantity below 1 does nothing. Reads the settings,
// then takes the connection lock. Throws NotFound for an unknown menu item or table, before any
// order is opened; DbError; OrderRefused, adding nothing, when a line or the order total would leave
// kMaxAmountCents.
void add_order_item(const Db& db, std::int64_t table_id, std::int64_t menu_item_id,
                    std::int64_t quantity, const std::vector<std::int64_t>& option_ids,
                    const std::optional<std::string>& note,
                    const std::optional<std::string>& server_name);

// Sets a line's quantity (below 1 deletes the line), and the note (trimmed; empty clears it) and
// complimentary flag when given; takes a growth from stock and gives back, of what the line took
// from stock, what its new quantity no longer holds; stamps the order. A line made free (or
// charged) beside a line of the item that already is joins it (fold_into_equal_line; refused
// with kEqualLinePriceDiffers at another price). An unknown line id changes nothing. Takes the
// connection lock; throws DbError.
void change_order_line(const Db& db, std::int64_t order_item_id, std::int64_t quantity,
                       const std::optional<std::string>& note, const std::optional<bool>& is_comp);
// The same on the caller's already locked connection (db only empties its menu cache).
void change_order_line(const Db& db, Connection& conn, std::int64_t order_item_id,
                       std::int64_t quantity, const std::optional<std::string>& note,
                       const std::optional<bool>& is_comp);

// Folds the line `line_id` into the line of `order_id` that equals it (same menu item and
// options text) and carries the comp flag `is_comp`: their quantities, paid quantities (never
// above the quantity) and the stock they took add up, the equal line keeps its name, note and
// price, and the folded line is deleted; what the kitchen was sent of it joins the equal line's,
// unless `unsent` (its order never went to the kitchen, so its units are the next addition). False when `order_id` has no such line (nothing
// changed). OrderRefused(`price_refusal`), nothing changed, when that line has another unit
// price: one line must not charge the other's units at its price. Runs on the caller's locked
// connection; throws DbError.
bool fold_into_equal_line(Connection& conn, std::int64_t line_id, std::int64_t order_id,
                          bool is_comp, const char* price_refusal, bool unsent = false);

// The order's lines by line id, with the current station and category of their menu items.
// Runs on the caller's already locked connection.
std::vector<OrderLine> load_order_lines(Connection& conn, std::int64_t order_id);

// The table's active order with lines and totals; the empty record (order id 0, "open",
// "Cashier", 0.00 everywhere) when it has none. Reads the settings (errors thrown), then takes
// the connection lock.
TableOrder load_table_order(const Db& db, std::int64_t table_id);

// One order of any status for its receipt; nothing when the order or its table row is gone.
// Reads the venue and printer settings (errors thrown), then takes the connection lock.
std::optional<ReceiptOrder> load_receipt_order(const Db& db, std::int64_t order_id);

// The id of the table's active order, if any. Runs on the caller's locked connection.
std::optional<std::int64_t> find_active_order_id(Connection& conn, std::int64_t table_id);

// Whether a table or room with that id exists. Runs on the caller's locked connection.
bool table_exists(Connection& conn, std::int64_t table_id);

// The table's active order, or a new order in the given status (created and updated now) when
// it has none; throws NotFound when the table does not exist. Runs on the caller's locked
// connection; returns the order id.
std::int64_t active_or_new_order(Connection& conn, std::int64_t table_id, std::string_view status,
                                 std::string_view server_name, const std::string& now);

// (menu item id, quantity, unit price in cents) per line, complimentary lines included.
std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> line_item_triples(
    const std::vector<OrderLine>& lines);

// The local time of day "%H:%M" in the process time zone, as happy hour compares it.
std::string local_hm(util::SysTime t);

// The unit price after happy hour at the local time now_hm ("%H:%M"): discounted by the
// settings' percent (at most 90) when happy hour is on, now_hm lies in [start, end] (byte-wise,
// no wrap past midnight) and the category matches (empty matches all; ASCII case ignored).
std::int64_t happy_hour_price(const PosSettings& s, std::string_view item_category,
                              std::int64_t unit_price, std::string_view now_hm);

}  // namespace korvel::db
