// The marketplace blocks of the settings page: saving an integration and injecting a sample
// order that travels the same road as a marketplace's own.
#include <chrono>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/online_orders.hpp"
#include "db/online_writes.hpp"
#include "records/forms.hpp"
#include "routes/online/marketplace_map.hpp"
#include "util/log.hpp"
#include "util/time.hpp"
#include "util/trim.hpp"

namespace korvel::routes::online {

// POST /settings/integrations/marketplace (`can_settings`). Always back to the system tab;
// a failed write is not shown there, only logged as a warning.
http::Response save_marketplace_settings(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<records::MarketplaceSettingsForm>(req);
    if (!form) return form.failure;
    if (!accounts::staff_session(*state, req).can_settings) return http::Response::empty(403);
    db::Db db = accounts::request_db(*state, req);

    db::MarketplaceIntegration row;
    row.provider = provider_key(form->provider);
    row.enabled = form->enabled.has_value();
    row.store_id = util::trimmed(form->store_id);
    row.api_key = util::trimmed(form->api_key);
    row.api_secret = util::trimmed(form->api_secret);
    row.webhook_secret = util::trimmed(form->webhook_secret);
    try {
        db::save_marketplace_integration(db, row, util::now_utc_rfc3339());
    } catch (const db::DbError& e) {
        util::logger(util::kLogMain)->warn("Marketplace integration {} not saved: {}", row.provider, e.what());
    }
    return http::Response::see_other("/settings?tab=system");
}

// POST /settings/integrations/marketplace/test (`can_settings`): one fixed sample order for
// the provider, never printed. Its id repeats within the same second, which makes a quick
// second click a duplicate.
http::Response test_marketplace_order(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<records::ProviderForm>(req);
    if (!form) return form.failure;
    if (!accounts::staff_session(*state, req).can_settings) return http::Response::empty(403);
    std::string provider = provider_key(form->provider);
    db::Db db = accounts::request_db(*state, req);

    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    records::OnlineOrderItem item;
    item.name = "Test Menü (Pazaryeri)";
    item.options_text = "Otomatik Test Siparişi";
    item.station = "Kitchen";
    item.quantity = 1;
    item.unit_price_cents = 24000;
    item.line_total = "240.00";
    try {
        auto [stored, order] = db::insert_marketplace_order(
            db, provider, "TEST-" + std::to_string(seconds % 100000), "Test Müşteri",
            "0555 000 0000", "Örnek Mah. Test Cad. No:1", "Entegrasyon testi", "Online Ödendi",
            {item}, 24000);
        if (stored && state->events) state->events->send("online_order_new");
    } catch (const db::DbError& e) {
        util::logger(util::kLogMain)->warn("Marketplace test order of {} not stored: {}", provider, e.what());
    }
    return http::Response::see_other("/online");
}

}  // namespace korvel::routes::online
