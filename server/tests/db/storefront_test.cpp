/*
 * Checks how the storefront settings and the marketplace integrations are read from the database,
 * both with usable values and with values of the wrong type. The tests change rows with plain SQL
 * and then read them back through the functions under test. The two readers treat bad data
 * differently: the settings record falls back to its defaults as a whole, while the integration
 * list drops the bad row and keeps the rest.
 */
#include "db/storefront.hpp"

#include <gtest/gtest.h>

#include "memdb.hpp"

using namespace korvel;
using namespace korvel::db;
using testdb::exec;
using testdb::fresh_db;

namespace {

// Used for an untouched database, an unreadable column and a missing row alike, so the stored
// defaults and the loader's own fallback must stay equal.
void expect_defaults(const StorefrontSettings& s) {
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(s.auto_accept);
    EXPECT_EQ(s.eta_minutes, 30);
    EXPECT_EQ(s.min_order_cents, 0);
    EXPECT_EQ(s.delivery_fee_cents, 0);
    EXPECT_TRUE(s.allow_delivery);
    EXPECT_TRUE(s.allow_pickup);
    EXPECT_EQ(s.banner_note, "");
}

TEST(Storefront, StoredValuesAndFallbacks) {
    Db db = fresh_db();
    expect_defaults(load_storefront_settings(db));

    exec(db,
         "UPDATE pos_settings SET storefront_enabled = 0, storefront_eta_min = 45, "
         "storefront_min_order_cents = 15000, storefront_delivery_fee_cents = 990, "
         "storefront_allow_pickup = 0, storefront_banner_note = 'Kapıda ödeme' WHERE id = 1");
    auto s = load_storefront_settings(db);
    EXPECT_FALSE(s.enabled);
    // auto_accept and allow_delivery are not in the UPDATE, so they show that stored defaults
    // survive next to changed columns.
    EXPECT_TRUE(s.auto_accept);
    EXPECT_EQ(s.eta_minutes, 45);
    EXPECT_EQ(s.min_order_cents, 15000);
    EXPECT_EQ(s.delivery_fee_cents, 990);
    EXPECT_TRUE(s.allow_delivery);
    EXPECT_FALSE(s.allow_pickup);
    EXPECT_EQ(s.banner_note, "Kapıda ödeme");

    // One unreadable column makes the whole record fall back, not just that field.
    exec(db, "UPDATE pos_settings SET storefront_eta_min = 'soon' WHERE id = 1");
    // The stored minimum of 15000 and the disabled flag are still readable, yet 0 and true come
    // back.
    expect_defaults(load_storefront_settings(db));

    exec(db, "DELETE FROM pos_settings");
    expect_defaults(load_storefront_settings(db));
}

TEST(Storefront, MarketplaceRowsInProviderOrderSkippingUnreadable) {
    Db db = fresh_db();
    exec(db,
         "UPDATE marketplace_integrations SET enabled = 1, store_id = 'S1', api_key = 'k', "
         "api_secret = 's', webhook_secret = 'w' WHERE provider = 'trendyol';"
         "UPDATE marketplace_integrations SET enabled = 'maybe' WHERE provider = 'getir'");
    // The lock is held to the end of the test, so later SQL goes through conn; a second lock_conn
    // would block.
    auto conn = lock_conn(db);
    auto st = conn->prepare(
        "SELECT provider, enabled, store_id, api_key, api_secret, webhook_secret "
        "FROM marketplace_integrations ORDER BY provider ASC");
    auto rows = collect_marketplace_integrations(st);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].provider, "trendyol");
    EXPECT_TRUE(rows[0].enabled);
    EXPECT_EQ(rows[0].store_id, "S1");
    EXPECT_EQ(rows[0].api_key, "k");
    EXPECT_EQ(rows[0].api_secret, "s");
    EXPECT_EQ(rows[0].webhook_secret, "w");
    EXPECT_EQ(rows[1].provider, "yemeksepeti");
    EXPECT_FALSE(rows[1].enabled);

    // Overwriting 'maybe' with 0 makes the skipped row readable again, and it sorts first by name.
    conn->exec("UPDATE marketplace_integrations SET enabled = 0");
    auto st2 = conn->prepare(
        "SELECT provider, enabled, store_id, api_key, api_secret, webhook_secret "
        "FROM marketplace_integrations ORDER BY provider ASC");
    auto all = collect_marketplace_integrations(st2);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].provider, "getir");
}

}  // namespace
