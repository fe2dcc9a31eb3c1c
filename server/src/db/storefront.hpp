#pragma once
// Storefront settings (eight columns of row 1 of pos_settings) and the delivery marketplace
// rows (marketplace_integrations). The marketplace rows hold the venue's provider credentials.

#include <cstdint>
#include <string>
#include <vector>

#include "db/db.hpp"

namespace korvel::db {

// Defaults equal the column defaults, so a fresh database and a failed read look the same.
struct StorefrontSettings {
    bool enabled = true;
    bool auto_accept = true;
    std::int64_t eta_minutes = 30;
    std::int64_t min_order_cents = 0;
    std::int64_t delivery_fee_cents = 0;
    bool allow_delivery = true;
    bool allow_pickup = true;
    std::string banner_note;
};

struct MarketplaceIntegration {
    std::string provider;  // "getir", "trendyol", "yemeksepeti"
    bool enabled = false;
    std::string store_id;
    std::string api_key;
    std::string api_secret;
    std::string webhook_secret;
};

// Takes the connection lock. Never fails: any database failure (no row 1, a wrongly typed
// value, ...) gives the default record as a whole.
StorefrontSettings load_storefront_settings(const Db& db);
// The same read for callers that must tell a failure from the defaults (what is sent to other
// installations). Takes the connection lock; throws DbError, {no_row} without row 1.
StorefrontSettings read_storefront_settings(const Db& db);

// Row reader for a statement selecting provider, enabled, store_id, api_key, api_secret,
// webhook_secret. Never fails: unreadable rows are left out, a failed step ends the list.
std::vector<MarketplaceIntegration> collect_marketplace_integrations(Statement& rows);

// Whether this installation takes the business's cloud storefront orders (pulls and
// acknowledges them). One installation of a business should: with two, every order would be
// imported, printed and announced twice. The choice is this installation's own (it is not part
// of the configuration the cloud shares). It is chosen by the installation's first event
// catch-up, which a sign-in runs before the business has a token to pull with: off when the
// cloud holds events another installation produced (the business is served already), on
// otherwise; until then, and for a database in use before the choice existed, they are taken.
// Staff change it on the settings page. True when it cannot be read.
bool takes_storefront_orders(const Db& db);
void set_takes_storefront_orders(const Db& db, bool on);
// The first catch-up's choice, from the event ids of a page the cloud answered (empty when it
// held none): made only while no choice is stored. Failures are ignored.
void choose_storefront_intake(const Db& db, const std::vector<std::string>& cloud_event_ids);

}  // namespace korvel::db
