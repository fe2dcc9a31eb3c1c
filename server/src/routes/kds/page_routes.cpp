// The kitchen display page's own routes.
#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "routes/kds/ready.hpp"
#include "sync/kds_push.hpp"

namespace korvel::routes::kds {

namespace {

// A staff member who may not use the kitchen display goes to the first module it may use;
// "/kds" itself is skipped.
std::string refused_target(const accounts::StaffSession& s) {
    if (s.can_pos) return "/";
    if (s.can_online) return "/online";
    if (s.can_reports) return "/reports";
    if (s.can_settings) return "/settings";
    return "/";
}

}  // namespace

// POST /kds/{order_id}/ready, the "Mark Ready" button of a ticket card.
http::Response kds_ready(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto order_id = app::extract_path_i64(req, "order_id");
    if (!order_id) return order_id.failure;
    accounts::StaffSession staff = accounts::staff_session(*state, req);
    if (!staff.can_kds || !staff.kds_enabled) return http::Response::see_other(refused_target(staff));
    db::Db db = accounts::request_db(*state, req);
    mark_ready_and_announce(*state, db, *order_id);
    sync::spawn_kds_push(*state, req, db);
    return http::Response::see_other("/kds");
}

}  // namespace korvel::routes::kds
