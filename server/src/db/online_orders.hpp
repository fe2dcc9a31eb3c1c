#pragma once
// Online orders: the orders that belong to no table (public order page, cloud storefront and
// the delivery marketplaces). Items live as a JSON text in online_orders.items_json.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.hpp"
#include "records/online_items.hpp"

namespace korvel::db {

// One row of online_orders prepared for pages, tickets and JSON answers; money only as texts.
struct OnlineOrder {
    std::int64_t id = 0;
    std::string order_type;  // "Delivery", "Pickup", ...
    std::string customer_name;
    std::string customer_phone;
    std::string delivery_address;
    std::string note;
    std::string status;  // "new", "preparing", "out_for_delivery", "completed", "cancelled"
    std::string payment_method;
    std::string subtotal_display;
    std::string tax_display;
    std::string total_display;
    std::vector<records::OnlineOrderItem> items;  // empty when items_json does not parse
    std::string created_at;
};

// The order with the given id, nothing when there is none. Takes the connection lock; throws
// DbError for an unreadable row.
std::optional<OnlineOrder> load_online_order(const Db& db, std::int64_t id);

// The 60 newest orders (highest id first). Takes the connection lock; throws DbError on the
// first unreadable row (no partial list).
std::vector<OnlineOrder> list_online_orders(const Db& db);

// The label shown for a marketplace, by provider key ("getir" -> "Getir Yemek", ...; any other
// key -> "Pazaryeri").
std::string_view marketplace_label(std::string_view provider_key);

// Stores a marketplace order once per (provider key, external id). The provider key is the
// trimmed provider in ASCII lower case; a blank external id is never a duplicate. Returns
// (true, the new order) or (false, the order stored before, with nothing written). The total
// includes tax; with no total (<= 0) it is the sum of the items. Reads the venue settings
// before it takes the connection lock. Throws DbError (a failed settings read only when a new
// row is to be stored).
std::pair<bool, OnlineOrder> insert_marketplace_order(
    const Db& db, std::string_view provider, std::string_view external_order_id,
    std::string_view customer_name, std::string_view customer_phone,
    std::string_view delivery_address, std::string_view note, std::string_view payment_method,
    std::vector<records::OnlineOrderItem> items, std::int64_t total_cents);

// An order entry of the cloud storefront as the pull stores it: no tax, the total as subtotal,
// paid through the storefront.
struct StorefrontOrderRow {
    std::string order_type;        // "Pickup" or "Delivery"
    std::string customer_name;     // trimmed
    std::string customer_phone;    // trimmed
    std::string delivery_address;  // trimmed
    std::string note;
    std::string status;            // "new" or "preparing"
    std::int64_t total_cents = 0;
    std::vector<records::OnlineOrderItem> items;
    std::string external_order_id;  // the cloud's entry id in decimal
};

// Stores a storefront order once per external order id (source 'korvel_storefront'). The
// lookup and the insert run under one hold of the connection lock, and the unique index on
// (external_source, external_order_id) backs the lookup up: an insert refused by it counts as
// stored before. Returns the new order as printing needs it (subtotal and total from
// total_cents, tax 0.00, payment method "Korvel Storefront", created and updated `now`), or
// nothing when the order was stored before. Throws DbError when the insert fails otherwise.
std::optional<OnlineOrder> insert_storefront_order(const Db& db, const StorefrontOrderRow& row,
                                                   const std::string& now);

// Tax contained in a tax-inclusive total: total * rate / (100 + rate) for a positive rate,
// total * rate / 100 otherwise; truncated toward zero.
std::int64_t inclusive_tax(std::int64_t total_cents, std::int64_t rate_percent);

}  // namespace korvel::db
