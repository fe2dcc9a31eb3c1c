#pragma once
// Order edits of the POS terminal that work on a table's active orders as a whole: changing a
// line of the table, the order details (discount, tip, guest, note), sending to the kitchen,
// merging two tables' orders, the table's reservation note and the customer search.
//
// Every function takes the connection lock itself; call them while holding no lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "db/tabs.hpp"
#include "records/requests.hpp"

namespace korvel::db {

// The discount of a percentage (held to 0..100) of the subtotal: p / 100 x subtotal in double
// precision, rounded half away from zero (see round_saturating).
std::int64_t discount_for_percent(double percent, std::int64_t subtotal_cents);

// A tip in currency units (negative counts as 0) in cents (see decimal_to_cents).
std::int64_t tip_for_amount(double amount);

struct LineChange {
    std::optional<std::int64_t> quantity;  // the new quantity; when given, delta is ignored
    std::optional<std::int64_t> delta;     // a step on the current quantity (0 when absent)
    std::optional<std::string> note;       // replaces the line's note when given
    std::optional<bool> is_comp;           // sets the comp flag when given
};

// Changes one line, but only a line of an active order ('open', 'kitchen', 'ready') of the
// table: a new quantity below 1 deletes it, stock follows the difference and the order is
// stamped (see change_order_line). Without `quantity` the step is applied to the current
// quantity under the same lock, so concurrent steps all count; a given note and comp flag are
// applied either way (a flag alone keeps the quantity). One transaction. False when the
// table has no such line (nothing changed). OrderRefused, nothing changed, when the order's
// total would fall below what it has been paid or a total would leave kMaxAmountCents. Reads
// the settings first. Throws DbError.
bool change_table_line(const Db& db, std::int64_t table_id, std::int64_t order_item_id,
                       const LineChange& change);

// Writes the details onto the table's active order: the discount from the percentage of the
// current non-comp subtotal, the tip, the guest name when given, and always the note (trimmed,
// an absent one clearing it; the delivery address appended as "Adres: ..." unless the note
// already holds it); stamps the order. Then records the guest in the customer list when a
// name, phone or address is given (a failure there is ignored). False when the table has no
// active order (nothing written). OrderRefused, nothing written, when a given discount or tip
// takes the total below what the order has been paid, or the total would leave
// kMaxAmountCents. Reads the settings first. Throws DbError.
bool update_order_details(const Db& db, std::int64_t table_id,
                          const records::UpdateOrderMetaReq& change);

// Folds the source table's active order into the target table's active order, in one
// transaction: each line joins an equal target line (same menu item, options text and comp
// flag; see fold_into_equal_line) or moves over with its note, price, comp flag and paid
// quantity; payments and customer tabs (each still its customer's) move to the target order,
// which takes the sum of both tips and both discounts (each as its own bill counted it) and the
// tax rate either order keeps (the target's first); the source order is deleted and the target
// stamped. False, with nothing changed, when either table has no active order or both are the
// same. OrderRefused, nothing changed, when an equal line has another price (kLinePricesDiffer),
// or when the joined order would be worth less than its payments or leave kMaxAmountCents, or
// when the two orders are billed at different tax rates (each the rate it keeps, else the
// venue's) and either has been paid into (kTaxRatesDiffer).
// Throws DbError (rolled back).
bool merge_table_orders(const Db& db, std::int64_t from_table_id, std::int64_t to_table_id);

// Stores the trimmed reservation note of a table (empty clears it). False when no table has the
// id. Throws DbError.
bool set_table_reservation(const Db& db, std::int64_t table_id, std::string_view note);

// At most 12 customers whose name, phone or address is LIKE "%text%" (text trimmed; its own %
// and _ act as wildcards), newest first, with no tab figures. Throws DbError.
std::vector<CustomerBalance> search_customers(const Db& db, std::string_view text);

}  // namespace korvel::db
