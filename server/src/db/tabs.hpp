#pragma once
// Customers and their open-account tabs. A tab is the unpaid part of one order that a customer
// owes; its balance is max(0, amount - paid), so an overpaid tab counts as zero, never credit.
// Only tabs whose status is exactly 'open' count towards open balances.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "db/outbox.hpp"  // PaymentPair

namespace korvel::db {

// The name a customer gets when none is given.
inline constexpr std::string_view kDefaultCustomerName = "Genel Müşteri";
// The open-account payment method.
inline constexpr std::string_view kOpenAccountMethod = "Açık Hesap";
// The most loyalty stamps a customer holds; a stamp beyond it is not added.
inline constexpr std::int64_t kMaxStamps = 1'000'000;

struct CustomerBalance {
    std::int64_t id = 0;
    std::string name;
    std::string phone;
    std::string address;
    std::int64_t open_count = 0;
    std::string open_balance_display;
    std::int64_t stamps = 0;
};

struct CustomerTab {
    std::int64_t id = 0;
    std::int64_t order_id = 0;
    std::string customer_name;
    std::string customer_phone;
    std::string table_name;
    std::string amount_display;
    std::string paid_display;
    std::string balance_display;
    std::string status;
    std::string created_at;
    std::string settled_at;
    // The status of the tab's order for a tab that is no longer open ('refunded', 'voided',
    // ...; empty for an open tab or a missing order): a reversed sale ends its tabs.
    std::string order_status;
};

struct TabsOverview {
    std::int64_t open_count = 0;
    std::string open_balance_display;
    std::vector<CustomerTab> tabs;  // open tabs first, newest first within each group; at most 200
};

struct OpenAccountPayment {
    std::int64_t id = 0;
    std::int64_t amount_cents = 0;
};

// Both customer functions trim phone and address, store and match the name tidied
// (util::tidy_name: invisible characters dropped, runs of blanks made one; a blank name becomes
// "Genel Müşteri") and compare names folded by the Turkish case rules (db/name_fold.hpp); the
// oldest match wins.

// Finds the customer by name or creates it; a given phone fills only an empty stored phone.
// Takes the connection lock; returns the customer's id; throws DbError.
std::int64_t find_or_create_customer(const Db& db, std::string_view name, std::string_view phone);
// The same on a connection whose lock the caller holds (the open-account payment).
std::int64_t find_or_create_customer(Connection& conn, std::string_view name, std::string_view phone);

// Finds the customer by phone (when given) or name, or creates it; a given phone and address
// replace the stored ones, the name never changes. Takes the connection lock; returns the id;
// throws DbError.
std::int64_t upsert_customer_contact(const Db& db, std::string_view name, std::string_view phone,
                                     std::string_view address);
// The same on a connection whose lock the caller holds.
std::int64_t upsert_customer_contact(Connection& conn, std::string_view name, std::string_view phone,
                                     std::string_view address);

// The phone and address of the customer recorded under an order's guest name (the record the
// order details write to, names compared as there); empty texts for a blank or unknown guest.
// Takes the connection lock; throws DbError.
struct GuestContact {
    std::string phone;
    std::string address;
};
GuestContact guest_contact(const Db& db, std::string_view guest_name);

// Every customer with the count and balance of their open tabs, largest balance first, then
// highest id. Takes the connection lock; throws DbError (no partial list).
std::vector<CustomerBalance> list_customers_with_balance(const Db& db);

// Count and balance of all open tabs and the 200 most relevant tabs. Takes the connection lock;
// throws DbError.
TabsOverview tabs_overview(const Db& db);

// The order's earliest payment in the open-account method (is_open_account_method, so any
// spelling the payment took as the open account), on a connection whose lock the caller
// holds. Throws DbError{no_row} when the order has none.
OpenAccountPayment find_open_account_payment(Connection& conn, std::int64_t order_id);

// Payment collectors over a statement whose first column is a method and second an amount.
// The next readable pair (unreadable rows skipped), or nothing at the end or on a failed step.
std::optional<PaymentPair> collect_payment_rows(Statement& rows);
// Every readable pair in row order; never fails.
std::vector<PaymentPair> collect_order_payments(Statement& rows);
// The first column of every row readable as text, in row order; never fails.
std::vector<std::string> collect_payment_method_names(Statement& rows);

// Strict row readers (throw the DbError of the first unreadable row).
// Columns: id, name, phone, address, open count, open balance cents, stamps.
std::vector<CustomerBalance> map_customer_balance_rows(Statement& rows);
// Columns: tab id, customer_id (unused), name, phone, order_id, table_name, amount_cents,
// paid_cents, status, created_at, settled_at.
std::vector<CustomerTab> map_customer_tab_rows(Statement& rows);
// Columns: id, name, phone, address, stamps; open count 0 and a zero balance.
std::vector<CustomerBalance> map_customer_search_rows(Statement& rows);

}  // namespace korvel::db
