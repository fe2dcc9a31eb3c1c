// The online orders terminal's JSON endpoints: moving an order through its queues and the
// periodic storefront pull with the current list; the pages' own storefront poll.
#include <array>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/online_writes.hpp"
#include "records/json_write.hpp"
#include "records/requests.hpp"
#include "routes/online/order_list.hpp"
#include "routes/online/terminal_view.hpp"
#include "sync/cloud_http.hpp"
#include "sync/storefront_pull.hpp"
#include "util/time.hpp"

namespace korvel::routes::online {

namespace {

constexpr std::array<std::string_view, 5> kStatuses = {"new", "preparing", "out_for_delivery",
                                                       "completed", "cancelled"};

http::Response invalid_status() {
    return http::Response::json_text(R"({"error":"Invalid order or status"})", 400);
}

}  // namespace

// POST /api/online/{order_id}/status (`can_pos`). Any status may follow any other.
http::Response update_online_status(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto order_id = app::extract_path_i64(req, "order_id");
    if (!order_id) return order_id.failure;
    auto body = app::extract_json<records::UpdateOnlineStatusReq>(req);
    if (!body) return body.failure;
    if (!accounts::staff_session(*state, req).can_pos) return http::Response::empty(403);
    db::Db db = accounts::request_db(*state, req);

    bool known = false;
    for (std::string_view s : kStatuses) known = known || s == body->status;
    if (!known) return invalid_status();
    bool changed = false;
    try {
        changed = db::set_online_order_status(db, *order_id, body->status, util::now_utc_rfc3339());
    } catch (const db::DbError& e) {
        return http::Response::text(500, e.what());
    }
    if (!changed) return invalid_status();
    if (state->events) state->events->send("online_updated");
    return http::Response::json_text(R"({"ok":true})");
}

// POST /api/online/pull-storefront (`can_online`): pulls the session business's storefront
// orders when the cloud is on, then answers the current list (empty when it cannot be read).
// The pull waits on the network, so the answer is produced on the blocking pool.
http::Response pull_storefront_now(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    if (!accounts::staff_session(*state, req).can_online) return http::Response::empty(403);
    db::Db db = accounts::request_db(*state, req);

    auto biz = cloud_business(*state, req);
    auto answer = [db, events = state->events, base = sync::cloud_base(state->cloud_api_url),
                   biz]() {
        if (biz)
            sync::pull_storefront_orders(sync::cloud_http_client(), base, biz->slug,
                                         biz->sync_token, db, events);
        std::vector<db::OnlineOrder> orders;
        try {
            orders = db::list_online_orders(db);
        } catch (const db::DbError&) {
        }
        std::string body = R"({"ok":true,"orders":)";
        body += records::dump_compact(online_orders_json(orders));
        body += '}';
        return http::Response::json_text(std::move(body));
    };
    if (!biz) return answer();
    return http::Response::later(std::move(answer));
}

// POST /api/sync/pull-orders (a business session, no staff right): the pages' storefront poll
// in web mode. Pulls when the cloud is on and the business has a token; {"ok":true} always.
http::Response pull_orders_now(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto biz = cloud_business(*state, req);
    auto ok = [] { return http::Response::json_text(R"({"ok":true})"); };
    if (!biz) return ok();
    db::Db db;
    try {
        db = accounts::request_db(*state, req);
    } catch (const db::DbError&) {
        return ok();  // logged by the registry; the next poll tries again
    }
    return http::Response::later([db, events = state->events,
                                  base = sync::cloud_base(state->cloud_api_url), biz = *biz, ok] {
        sync::pull_storefront_orders(sync::cloud_http_client(), base, biz.slug, biz.sync_token,
                                     db, events);
        return ok();
    });
}

}  // namespace korvel::routes::online
