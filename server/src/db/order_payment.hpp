#pragma once
// Money moving on a table's order: taking a payment, refunding a closed order and voiding a
// table's active orders.
//
// Each runs on one hold of the connection lock in one Transaction, so a payment row never exists
// without the close, the paid quantities and the tab it caused and their events, a refund never
// without its "order_refunded" event; a failure rolls the whole change back and is thrown as
// DbError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "db/orders.hpp"
#include "db/outbox.hpp"

namespace korvel::db {

// Whether a payment method is the open account: the text trimmed of white space folds by the
// Turkish rules (util::turkish_fold) to "açık hesap" ("Açık Hesap", " AÇIK HESAP ", "açık
// hesap"; not "Acik Hesap" nor "AÇİK HESAP", whose i is another letter). The one test of the
// payment, the tab amount, the settlement and the payment methods form.
bool is_open_account_method(std::string_view method);

// Whether a new payment method's name would be read as the open account: is_open_account_method,
// or the same once both are spelled without the Turkish letters (util::ascii_spelling: "Acik
// Hesap", "ACIK HESAP", "açik hesap"), or once both lose their blanks and punctuation
// ("Açıkhesap", "Açık-Hesap", "Açık Hesap."), or a look-alike of it (util::look_alike). The
// payment methods form refuses such names.
bool reads_as_open_account(std::string_view name);

// Why the payment methods form refuses to add the method `name` (trimmed) beside the venue's
// methods `existing`, in the words the form shows; nothing when the name may be added (an
// exact existing name among them: adding it changes nothing). Refused: a control character
// (it would forge lines of the Z report), a character that shows nothing or turns the text
// around, a name read as the open account (reads_as_open_account; the open account's own name
// is a method), and a look-alike of another method (util::look_alike) - one of `existing`, or
// Cash and Card, which the terminal takes even when unlisted. A name that differs from one only
// in letter case is another method. The words come in Turkish and English, for the page's
// language.
struct MethodNameRefusal {
    std::string tr;
    std::string en;
};
std::optional<MethodNameRefusal> payment_method_name_refusal(std::string_view name,
                                                             const std::vector<std::string>& existing);

// The method a payment or a tab settlement is recorded in, for the method text a terminal
// sent: the open account (kOpenAccountMethod) in any spelling is_open_account_method takes;
// else the venue's active method that the text names, compared trimmed and with Turkish case
// folding, spelled as the list spells it (Cash and Card, which have buttons of their own, count
// as active unless the list holds them switched off); nothing for any other text ("Nakitt", a
// hidden direction mark before "hsaC", a switched-off method). Takes the connection lock;
// throws DbError.
std::optional<std::string> resolve_payment_method(const Db& db, std::string_view sent);

// The payment method text of a closed order: the distinct methods (exact comparison) in the
// order of their first payment, joined with " + "; `fallback` when there are no payments.
std::string joined_payment_methods(const std::vector<PaymentPair>& payments,
                                   std::string_view fallback);

// What the paying screen showed of the order: its total and what was still due (either may be
// left out). A payment computed from an older state (another terminal added, removed or paid
// since) is refused.
struct ShownBill {
    std::optional<std::int64_t> total_cents;
    std::optional<std::int64_t> remaining_cents;
};

inline constexpr const char* kOrderChangedSincePaid =
    "The order has changed since this screen showed it. Check the new amount and pay again.";

// The order no longer matches the ShownBill of the payment; nothing was written.
struct OrderChanged : OrderRefused {
    OrderChanged() : OrderRefused(kOrderChangedSincePaid) {}
};

struct ItemPayment {
    std::int64_t order_item_id = 0;
    std::int64_t qty = 0;
};

// One payment of a table's active order as the terminal sends it.
struct PaymentRequest {
    std::string method;                        // stored as sent
    std::optional<std::int64_t> amount_cents;  // absent: the whole rest
    std::vector<ItemPayment> items;            // lines paid by quantity (split by item)
    // The guest of an open-account payment (is_open_account_method); ignored for other methods.
    std::string customer_name;
    std::string customer_phone;
    std::optional<ShownBill> shown;  // what the paying screen showed; refused when it differs
};

// What a payment did.
struct PaymentResult {
    std::int64_t order_id = 0;
    bool closed = false;                // this payment closed the order
    std::int64_t recorded_cents = 0;    // amount of the payment row written (0: none written)
    std::int64_t remaining_cents = 0;   // still to pay afterwards, never below 0
    std::int64_t tax_rate_percent = 0;  // the rate the order is billed at
    std::string tab_uid;                // the open-account tab written, empty when none
};

// Takes a payment on the table's newest active order (whose table row exists), all of it on one
// hold of the connection lock and in one transaction, so no other request sees or changes the
// order half paid:
// - the bill by the order money rule, at the rate the order was first paid at (or
//   `venue_tax_rate_percent` for an order not paid yet, which then keeps it);
// - min(amount, due) (or, without an amount, the whole rest) as a payment row of the method when
//   it is at least 1 cent, stamped `now` (local clock with offset);
// - when nothing remains, the close (method text, clamped discount, total) and "order_closed";
// - paid_qty raised by qty (capped at the line's quantity) for each item entry whose id and qty
//   are at least 1; such an entry naming a line that is not on this order (moved to another
//   table meanwhile) is refused with OrderChanged;
// - for an open-account method, the guest found or made by name (the phone filling an empty
//   stored one) and that guest's open tab of the order with "tab_opened", stamped `utc_now`: the
//   other open tabs of the order keep what they owe and this guest's tab owes the rest of the
//   order's open-account money (nothing written when no rest is left).
// Nothing when the table has no active order (nothing written). OrderRefused (nothing written)
// for an order out of range or already paid above its total. Takes the connection lock; throws
// DbError (rolled back).
std::optional<PaymentResult> pay_table_order(const Db& db, std::int64_t table_id,
                                             const PaymentRequest& request,
                                             std::int64_t venue_tax_rate_percent,
                                             std::string_view now, std::string_view utc_now);

// A plain payment of `method` (no items, no guest) through pay_table_order.
std::optional<PaymentResult> record_payment(const Db& db, std::int64_t table_id,
                                            std::string_view method,
                                            std::optional<std::int64_t> amount_cents,
                                            std::int64_t venue_tax_rate_percent, std::string_view now);

// Sets a 'closed' order to 'refunded' and queues "order_refunded" with its payments and stored
// total, both stamped `now` (local clock with offset). The order's open tabs end with it: status
// 'cancelled' (nothing owed), the amount kept as opened, each with a "tab_opened" event of what
// was paid back. False when the order does not exist or is not 'closed'
// (nothing written). Takes the connection lock; one transaction; throws DbError.
bool refund_closed_order(const Db& db, std::int64_t order_id, std::string_view now);

// What a reversal hands back, per payment method in the order of each method's first payment:
// the payments of the refunded order `order_id`, or of the table's orders voided at `voided_at`
// (the stamp the void wrote). The open account is left out: its tab is cancelled, nothing was
// paid for it. Takes the connection lock; throws DbError.
std::vector<PaymentPair> refund_hand_back(const Db& db, std::int64_t order_id);
// What refunding the closed order `order_id` would hand back now, by the same rule, on a
// connection whose lock the caller holds; nothing when the order is not 'closed'. Throws
// DbError.
std::vector<PaymentPair> closed_order_hand_back(Connection& conn, std::int64_t order_id);
std::vector<PaymentPair> void_hand_back(const Db& db, std::int64_t table_id, std::string_view voided_at);

// Voids every active order of the table with the reason (stored as given) and `now` (UTC),
// gives back to stock what each of their lines took from it, and ends their open tabs as a
// refund does; returns the number of orders voided (0: nothing changed). A failed stock step is skipped and never undoes the void. Takes
// the connection lock; one transaction; throws DbError.
int void_table_orders(const Db& db, std::int64_t table_id, std::string_view reason,
                      std::string_view now);

}  // namespace korvel::db
