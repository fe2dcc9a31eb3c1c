#include "db/storefront.hpp"

#include <optional>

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

namespace {

// The stored choice; nothing while none is made.
std::optional<bool> storefront_intake(Connection& c) {
    Statement st = c.prepare("SELECT storefront_pull FROM pos_settings WHERE id = 1");
    if (!st.step() || st.is_null(0)) return std::nullopt;
    return st.int64(0) != 0;
}

}  // namespace

bool takes_storefront_orders(const Db& db) {
    try {
        auto conn = lock_conn(db);
        Statement st = conn->prepare("SELECT storefront_pull FROM pos_settings WHERE id = 1");
        if (!st.step()) return true;
        // Not chosen yet: an installation takes them until its first catch-up chooses. (A
        // second installation chooses at its sign-in, before it has a token to pull with.)
        return st.is_null(0) || st.int64(0) != 0;
    } catch (const DbError&) {
        return true;
    }
}

void set_takes_storefront_orders(const Db& db, bool on) {
    auto conn = lock_conn(db);
    conn->execute("UPDATE pos_settings SET storefront_pull = ?1 WHERE id = 1", on);
}

void choose_storefront_intake(const Db& db, const std::vector<std::string>& cloud_event_ids) {
    try {
        auto conn = lock_conn(db);
        if (storefront_intake(*conn)) return;
        // An event this installation did not produce came from another one serving the
        // business: that one takes the storefront orders.
        bool another = false;
        Statement mine =
            conn->prepare("SELECT EXISTS (SELECT 1 FROM sync_outbox WHERE event_id = ?1)");
        for (const std::string& id : cloud_event_ids) {
            if (id.empty()) continue;
            mine.reset();
            mine.bind_all(id);
            if (mine.step() && mine.int64(0) == 0) {
                another = true;
                break;
            }
        }
        conn->execute("UPDATE pos_settings SET storefront_pull = ?1 WHERE id = 1", !another);
    } catch (const DbError&) {
    }
}

}  // namespace korvel::db
