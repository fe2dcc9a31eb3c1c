#include "db/storefront.hpp"

namespace korvel::db {

StorefrontSettings read_storefront_settings(const Db& db) {
    auto conn = lock_conn(db);
    Statement st = conn->prepare(
        "SELECT COALESCE(storefront_enabled, 1), COALESCE(storefront_auto_accept, 1), "
        "COALESCE(storefront_eta_min, 30), COALESCE(storefront_min_order_cents, 0), "
        "COALESCE(storefront_delivery_fee_cents, 0), COALESCE(storefront_allow_delivery, 1), "
        "COALESCE(storefront_allow_pickup, 1), COALESCE(storefront_banner_note, '') "
        "FROM pos_settings WHERE id = 1");
    st.first_row();
    StorefrontSettings s;
    s.enabled = st.flag(0);
    s.auto_accept = st.flag(1);
    s.eta_minutes = st.int64(2);
    s.min_order_cents = st.int64(3);
    s.delivery_fee_cents = st.int64(4);
    s.allow_delivery = st.flag(5);
    s.allow_pickup = st.flag(6);
    s.banner_note = st.text(7);
    return s;
}

StorefrontSettings load_storefront_settings(const Db& db) {
    try {
        return read_storefront_settings(db);
    } catch (const DbError&) {
        return {};
    }
}

std::vector<MarketplaceIntegration> collect_marketplace_integrations(Statement& rows) {
    std::vector<MarketplaceIntegration> out;
    try {
        while (rows.step()) {
            try {
                MarketplaceIntegration m;
                m.provider = rows.text(0);
                m.enabled = rows.flag(1);
                m.store_id = rows.text(2);
                m.api_key = rows.text(3);
                m.api_secret = rows.text(4);
                m.webhook_secret = rows.text(5);
                out.push_back(std::move(m));
            } catch (const DbError&) {
                // Left out; the other providers are still listed.
            }
        }
    } catch (const DbError&) {
        // A failed step ends the list with what was read.
    }
    return out;
}

}  // namespace korvel::db
