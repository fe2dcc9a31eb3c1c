#pragma once
// Money moving on a table's order: taking a payment (in three stages), refunding a closed order
// and voiding a table's active orders.
//
// Every stage that writes more than one row runs in one Transaction on the locked connection,
// so a payment row never exists without the close and the "order_closed" event it caused, a tab
// never without its "tab_opened" event, a refund never without its "order_refunded" event; a
// failure rolls the stage back and is thrown as DbError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "db/outbox.hpp"

namespace korvel::db {

// Whether a payment method is the open account: the text trimmed of white space folds by the
// Turkish rules (util::turkish_fold) to "açık hesap" ("Açık Hesap", " AÇIK HESAP ", "açık
// hesap"; not "Acik Hesap" nor "AÇİK HESAP", whose i is another letter). The one test of the
// payment, the tab amount, the settlement and the payment methods form.
bool is_open_account_method(std::string_view method);

// Whether a new payment method's name would be read as the open account: is_open_account_method,
// or the same once both are spelled without the Turkish letters (util::ascii_spelling: "Acik
// Hesap", "ACIK HESAP", "açik hesap"). The payment methods form refuses such names.
bool reads_as_open_account(std::string_view name);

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

// What the first stage of a payment did.
struct PaymentResult {
    std::int64_t order_id = 0;
    bool closed = false;                // this payment closed the order
    std::int64_t recorded_cents = 0;    // amount of the payment row written (0: none written)
    std::int64_t remaining_cents = 0;   // still to pay afterwards, never below 0
};

// Stage 1 of a payment on the table's newest active order (whose table row exists): computes the
// bill by the order money rule at `tax_rate_percent`, records min(amount, due) (or, without an
// amount, the whole rest) as a payment row of `method` when it is at least 1 cent, and when
// nothing remains closes the order (method text, clamped discount, total) and queues
// "order_closed". `now` (local clock with offset) stamps the payment, the order and the event.
// Nothing when the table has no active order (nothing written). Takes the connection lock; one
// transaction; throws DbError.
std::optional<PaymentResult> record_payment(const Db& db, std::int64_t table_id,
                                            std::string_view method,
                                            std::optional<std::int64_t> amount_cents,
                                            std::int64_t tax_rate_percent, std::string_view now);

struct ItemPayment {
    std::int64_t order_item_id = 0;
    std::int64_t qty = 0;
};

// Stage 2: raises paid_qty by qty (capped at the line's quantity) for each entry whose id and
// qty are at least 1, on lines of `order_id` only; other ids change nothing. Takes the
// connection lock; one transaction; throws DbError.
void apply_item_payments(const Db& db, std::int64_t order_id,
                         const std::vector<ItemPayment>& items);

// What the open-account stage wrote.
struct TabResult {
    std::int64_t amount_cents = 0;
    std::string tab_uid;  // empty when nothing was written (amount below 1 cent)
};

// Stage 3 of an open-account payment: finds or creates the customer (name and phone as sent),
// then writes that customer's open tab of the order (new, or their existing one with the new
// amount and its tab_uid, a fresh one when empty) and queues "tab_opened", both stamped with
// `utc_now`. The order's open-account money is the sum of its payments in an open-account
// method (the same rule as is_open_account_method); the other open tabs of the order keep what
// they owe, and this customer's tab owes the rest, so the tabs of one order never owe more
// than was put on account for it. When nothing is left for this customer nothing is written.
// Takes the connection lock (after find_or_create_customer released it); one transaction for
// the tab and its event; throws DbError.
TabResult open_account_tab(const Db& db, std::int64_t order_id, std::string_view customer_name,
                           std::string_view customer_phone, std::string_view utc_now);

// Sets a 'closed' order to 'refunded' and queues "order_refunded" with its payments and stored
// total, both stamped `now` (local clock with offset). The order's open tabs end with it: status
// 'cancelled', the amount lowered to what was paid back (nothing owed), each with a
// "tab_opened" event of its new amount. False when the order does not exist or is not 'closed'
// (nothing written). Takes the connection lock; one transaction; throws DbError.
bool refund_closed_order(const Db& db, std::int64_t order_id, std::string_view now);

// What a reversal hands back, per payment method in the order of each method's first payment:
// the payments of the refunded order `order_id`, or of the table's orders voided at `voided_at`
// (the stamp the void wrote). The open account is left out: its tab is cancelled, nothing was
// paid for it. Takes the connection lock; throws DbError.
std::vector<PaymentPair> refund_hand_back(const Db& db, std::int64_t order_id);
std::vector<PaymentPair> void_hand_back(const Db& db, std::int64_t table_id, std::string_view voided_at);

// Voids every active order of the table with the reason (stored as given) and `now` (UTC),
// gives back to stock what each of their lines took from it, and ends their open tabs as a
// refund does; returns the number of orders voided (0: nothing changed). A failed stock step is skipped and never undoes the void. Takes
// the connection lock; one transaction; throws DbError.
int void_table_orders(const Db& db, std::int64_t table_id, std::string_view reason,
                      std::string_view now);

}  // namespace korvel::db
