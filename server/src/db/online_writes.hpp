#pragma once
// The writes of online ordering: a guest's order from the public order page, status changes of
// online orders, the storefront settings and the delivery marketplace rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "db/online_orders.hpp"
#include "db/storefront.hpp"

namespace korvel::db {

// One line a guest ordered: only identifiers and a count; names and prices come from the menu.
struct GuestOrderLine {
    std::int64_t menu_item_id = 0;
    std::int64_t quantity = 0;                // below 1 counts as 1
    std::vector<std::int64_t> option_ids;     // unknown ids are left out
};

struct GuestOrder {
    std::string order_type;        // "Pickup" or "Delivery"
    std::string customer_name;     // trimmed
    std::string customer_phone;    // trimmed
    std::string delivery_address;  // trimmed, "" when none
    std::string note;              // trimmed, "" when none
    std::string payment_method;
    std::vector<GuestOrderLine> lines;
    // The page's key for this order (its Idempotency-Key), "" when it sent none.
    std::string idempotency_key;
};

// How long the key of a guest's order answers its repeats.
inline constexpr std::int64_t kGuestOrderKeySeconds = 24 * 60 * 60;

struct StoredGuestOrder {
    OnlineOrder order;    // for a repeat only its id is set
    bool repeat = false;  // the key had placed an order already: nothing was stored
};

// Prices the guest's lines from the menu (active items only; options by id, extras added to
// the unit price), adds tax at the given rate on top and stores one online order in status
// "new" stamped `now`. Menu reads and the insert run under one hold of the connection lock;
// the insert is the last statement, so a failure stores nothing. Throws DbError, no_row
// ("Query returned no rows") for a missing or inactive menu item. Returns nothing, storing
// nothing, when a unit price, line total, subtotal, tax or total leaves +-kMaxAmountCents
// (the arithmetic is checked, never saturated). With a key that placed an order in the last
// kGuestOrderKeySeconds, stores nothing and returns that order's id as a repeat; else the order
// and its key are stored together, in one transaction under the same lock hold, so that two
// requests with one key cannot both place an order. Keys past their day are dropped on the way.
std::optional<StoredGuestOrder> insert_guest_order(const Db& db, const GuestOrder& order,
                                                   std::int64_t tax_rate_percent,
                                                   const std::string& now);

// The order a key placed in the last kGuestOrderKeySeconds, if any. Takes the connection lock;
// throws DbError.
std::optional<std::int64_t> guest_order_of_key(const Db& db, std::string_view key);

// Sets an online order's status and stamps updated_at. False when no order has that id.
// Takes the connection lock; throws DbError.
bool set_online_order_status(const Db& db, std::int64_t id, std::string_view status,
                             const std::string& now);

// Writes the eight storefront columns of row 1 as given (normalising is the caller's).
// Takes the connection lock; throws DbError.
void save_storefront_settings(const Db& db, const StorefrontSettings& s);

// The integration row of a provider key, nothing when there is none. Takes the connection
// lock; throws DbError.
std::optional<MarketplaceIntegration> load_marketplace_integration(const Db& db,
                                                                   std::string_view provider);

// Inserts or updates the row of `in.provider`: enabled, store_id and updated_at always; each
// credential only when it is not empty, so a blank input never clears a stored credential
// (a new row gets '' for it). The webhook secret is stored as its salted digest
// (util/secret_hash.hpp); API key and secret as given, since they are sent on to the provider.
// Takes the connection lock; throws DbError.
void save_marketplace_integration(const Db& db, const MarketplaceIntegration& in,
                                  const std::string& now);

}  // namespace korvel::db
