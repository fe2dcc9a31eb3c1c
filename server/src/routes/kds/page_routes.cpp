// The kitchen display page and its "Mark Ready" post.
#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/page_frame.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "records/record.hpp"
#include "routes/kds/board.hpp"
#include "routes/kds/page.hpp"
#include "routes/kds/ready.hpp"
#include "sync/kds_push.hpp"

namespace korvel::routes::kds {

namespace {

struct KdsQuery {
    std::optional<std::string> station;

    static constexpr std::string_view record_name = "KdsQuery";
    static auto fields() { return std::tuple{records::field("station", &KdsQuery::station)}; }
};

bool may_use_kds(const accounts::StaffSession& s) { return s.can_kds && s.kds_enabled; }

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

// GET /kds[?station=...]
http::Response kds_page(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto query = app::extract_query<KdsQuery>(req);
    if (!query) return query.failure;
    accounts::StaffSession staff = accounts::staff_session(*state, req);
    if (!may_use_kds(staff)) return http::Response::see_other(refused_target(staff));
    db::Db db = accounts::request_db(*state, req);

    app::View v = kds_board_view(*state, req, db, selected_station(query->station));
    app::add_frame(v, app::load_frame(*state, req, staff, db),
                   {"Korvel — Kitchen Display", "kds", 0, true});
    return app::render_page("kds", v);
}

// POST /kds/{order_id}/ready, the "Mark Ready" button of a ticket card.
http::Response kds_ready(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto order_id = app::extract_path_i64(req, "order_id");
    if (!order_id) return order_id.failure;
    accounts::StaffSession staff = accounts::staff_session(*state, req);
    if (!may_use_kds(staff)) return http::Response::see_other(refused_target(staff));
    db::Db db = accounts::request_db(*state, req);
    mark_ready_and_announce(*state, db, *order_id);
    sync::spawn_kds_push(*state, req, db);
    return http::Response::see_other("/kds");
}

}  // namespace korvel::routes::kds
