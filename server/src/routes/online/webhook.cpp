// POST /api/webhooks/marketplace/{provider}: orders pushed by the delivery marketplaces. The
// route is public; the integration's shared credential is its only protection.
#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "accounts/staff_pin.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/online_orders.hpp"
#include "db/online_writes.hpp"
#include "db/printer_settings.hpp"
#include "db/settings.hpp"
#include "printer/tickets.hpp"
#include "records/json_write.hpp"
#include "routes/online/marketplace_map.hpp"
#include "util/secret_hash.hpp"
#include "util/trim.hpp"
#include "util/uuid.hpp"

namespace korvel::routes::online {

namespace {

http::Response refused(int status, const char* error) {
    nlohmann::json body = {{"error", error}, {"ok", false}};
    return http::Response::json_text(records::dump_compact(body), status);
}

// Header values that are not visible ASCII (or tab) are not credentials at all.
bool visible_ascii(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

std::string_view strip_scheme(std::string_view v) {
    if (v.size() >= 7 && v.substr(0, 7) == "Bearer ") return util::trim(v.substr(7));
    if (v.size() >= 6 && v.substr(0, 6) == "Basic ") return util::trim(v.substr(6));
    return v;
}

// The webhook secret, or the API key when no secret is set; a row with neither accepts
// nobody. The secret is stored as a salted digest: the presented value's digest is compared,
// in constant time like the API key, so neither can be guessed from answer times.
bool credential_accepted(const http::Request& req, const db::MarketplaceIntegration& row) {
    const std::string_view secret = util::trim(row.webhook_secret);
    const std::string_view api_key = util::trim(row.api_key);
    if (secret.empty() && api_key.empty()) return false;
    auto matches = [&](std::string_view given) {
        if (secret.empty()) return accounts::secret_equals(given, api_key);
        return util::shared_secret_matches(secret, given);
    };
    bool accepted = false;
    for (const char* name : {"x-api-key", "x-webhook-secret", "authorization"}) {
        auto value = req.header(name);
        if (!value || !visible_ascii(*value)) continue;
        std::string_view given = util::trim(*value);
        if (std::string_view(name) == "authorization") given = strip_scheme(given);
        // Every header is checked, so the time taken does not tell which one matched.
        accepted = matches(given) || accepted;
    }
    return accepted;
}

void print_new_order(const db::Db& db, const db::OnlineOrder& order) {
    bool due = true;  // a settings fault must not cost the kitchen its ticket
    try {
        due = db::load_printer_settings(db).auto_print_online;
    } catch (const db::DbError&) {
    }
    if (!due) return;
    std::string currency = "₺";
    try {
        currency = db::load_settings(db).currency_symbol;
    } catch (const db::DbError&) {
    }
    printer::print_online_order(db, order, currency);
}

}  // namespace

http::Response marketplace_webhook(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto body = app::extract_json<nlohmann::json>(req);
    if (!body) return body.failure;

    std::string provider = provider_key(req.param("provider"));
    if (provider != "getir" && provider != "trendyol" && provider != "yemeksepeti")
        return refused(400, "Unsupported provider");

    db::Db db = accounts::request_db(*state, req);
    std::optional<db::MarketplaceIntegration> row;
    try {
        row = db::load_marketplace_integration(db, provider);
    } catch (const db::DbError&) {
    }
    if (!row) return http::Response::json_text(R"({"ok":false})", 404);
    if (!row->enabled) return refused(403, "Integration disabled");
    if (!credential_accepted(req, *row)) return refused(401, "Invalid webhook credentials");

    MarketplaceOrder m = *map_marketplace_order(provider, *body);
    if (m.order_id_refused) return refused(400, "Invalid order id");
    if (m.amount_out_of_range) return refused(400, "Amount out of range");
    if (m.external_order_id.empty()) m.external_order_id = util::new_uuid_v4();
    auto [stored, order] = db::insert_marketplace_order(
        db, provider, m.external_order_id, m.customer_name, m.customer_phone,
        m.delivery_address, m.note, m.payment_method, std::move(m.items), m.total_cents);
    if (stored) {
        print_new_order(db, order);
        if (state->events) state->events->send("online_order_new");
    }
    nlohmann::json answer = {{"ok", true}, {"order_id", order.id}, {"status", "accepted"}};
    return http::Response::json_text(records::dump_compact(answer), 202);
}

}  // namespace korvel::routes::online
