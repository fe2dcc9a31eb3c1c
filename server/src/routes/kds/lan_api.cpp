// The kitchen display API for display devices on the venue's network. The devices have no
// session and call from another origin (the cloud-hosted display), so every answer carries an
// open cross-origin header and both routes have a preflight.
#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/kitchen.hpp"
#include "records/json_write.hpp"
#include "records/kitchen_ticket.hpp"
#include "routes/kds/ready.hpp"
#include "sync/cloud_http.hpp"
#include "sync/lan_kds_push.hpp"

namespace korvel::routes::kds {

namespace {

http::Response cors(http::Response r) {
    r.set_header("Access-Control-Allow-Origin", "*");
    return r;
}

http::Response preflight(const char* methods) {
    http::Response r = http::Response::empty(204);
    r.set_header("Access-Control-Allow-Origin", "*");
    r.set_header("Access-Control-Allow-Methods", methods);
    r.set_header("Access-Control-Allow-Headers", "Content-Type");
    return r;
}

}  // namespace

// GET /api/kds/tickets: every order in the kitchen; a failed read answers an empty list.
http::Response lan_kds_tickets(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    accounts::LanKdsTarget target = accounts::lan_kds_db(*state, req);
    std::vector<db::KitchenTicket> tickets;
    try {
        tickets = db::list_kitchen_tickets(target.db);
    } catch (const db::DbError&) {
    }
    std::string body = R"({"ok":true,"tickets":)";
    body += records::dump_compact(records::kitchen_ticket_json(tickets));
    body += '}';
    return cors(http::Response::json_text(std::move(body)));
}

http::Response lan_kds_tickets_preflight(http::Request&) { return preflight("GET, OPTIONS"); }

// POST /api/kds/{order_id}/ready: {"ok":true}, the bus message telling whether it changed; 429
// with Retry-After and {"error"} beyond the address's pace.
http::Response lan_kds_ready(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto order_id = app::extract_path_i64(req, "order_id");
    if (!order_id) return order_id.failure;
    // Needs no session, so any device may call it: paced per address before any work.
    if (auto paced = state->kds_ready_pacer->take(req.peer); !paced.admitted())
        return cors(app::paced_refusal(
            paced.wait, "Too many requests from this device. Please wait {} seconds and try again."));
    accounts::LanKdsTarget target = accounts::lan_kds_db(*state, req);
    mark_ready_and_announce(*state, target.db, *order_id);
    if (target.identity && state->sync.enabled) {
        sync::spawn_lan_kds_push(sync::cloud_base(state->cloud_api_url), target.identity->first,
                                 target.identity->second, target.db);
    }
    return cors(http::Response::json_text(R"({"ok":true})"));
}

http::Response lan_kds_ready_preflight(http::Request&) { return preflight("POST, OPTIONS"); }

}  // namespace korvel::routes::kds
