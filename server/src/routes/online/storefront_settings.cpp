// POST /api/online/storefront-settings: the storefront dialog of the online orders terminal.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/online_writes.hpp"
#include "records/json_write.hpp"
#include "records/requests.hpp"
#include "sync/config_push.hpp"
#include "util/trim.hpp"

namespace korvel::routes::online {

http::Response save_storefront_settings(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto body = app::extract_json<records::StorefrontSettings>(req);
    if (!body) return body.failure;
    accounts::StaffSession staff = accounts::staff_session(*state, req);
    // Either right is enough; 403 is sent only when the session has neither.
    if (!staff.can_online && !staff.can_settings) return http::Response::empty(403);
    db::Db db = accounts::request_db(*state, req);

    db::StorefrontSettings s;
    s.enabled = body->enabled;
    s.auto_accept = body->auto_accept;
    // Values below 5 are raised to 5, so 0 or -3 becomes 5 while 45 stays. The explicit int64 type
    // is needed because std::max can't deduce one type from an int64 and an int literal.
    s.eta_minutes = std::max<std::int64_t>(body->eta_minutes, 5);
    // Negative amounts become zero, so -250 is stored as 0.
    s.min_order_cents = std::max<std::int64_t>(body->min_order_cents, 0);
    s.delivery_fee_cents = std::max<std::int64_t>(body->delivery_fee_cents, 0);
    s.allow_delivery = body->allow_delivery;
    s.allow_pickup = body->allow_pickup;
    s.banner_note = util::trimmed(body->banner_note);
    // A failed save returns here with the error as JSON, so neither the push nor the event below
    // happens for settings that weren't stored.
    try {
        db::save_storefront_settings(db, s);
    } catch (const db::DbError& e) {
        nlohmann::json answer = {{"error", e.what()}, {"ok", false}};
        return http::Response::json_text(records::dump_compact(answer), 500);
    }
    // Runs only after the save has succeeded, so it must stay below the try block.
    sync::spawn_config_push(*state, req, db, "storefront");
    // The event channel may be null, and the save still answers ok without it.
    if (state->events) state->events->send("config_updated");
    return http::Response::json_text(R"({"ok":true})");
}

}  // namespace korvel::routes::online
