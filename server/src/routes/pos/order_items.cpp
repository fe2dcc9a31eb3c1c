// The line and details endpoints of a table's order.
#include "routes/pos/table_routes.hpp"

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/orders.hpp"
#include "db/terminal.hpp"
#include "records/requests.hpp"
#include "routes/pos/answers.hpp"

namespace korvel::routes::pos {

// Changes an existing line or adds a new one, depending on which id the body carries. Path and
// body are parsed before the role is checked, so a malformed request gets its parse failure first.
http::Response update_order_item(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto table_id = app::extract_path_i64(req, "table_id");
    if (!table_id) return table_id.failure;
    auto body = app::extract_json<records::UpdateOrderItemReq>(req);
    if (!body) return body.failure;
    if (!accounts::staff_session(*state, req).can_pos) return pos_forbidden();
    db::Db db = accounts::request_db(*state, req);

    try {
        // The line id wins: a body with both ids changes the line and ignores menu_item_id.
        if (body->order_item_id) {
            // Quantity and delta are both handed on as received; this handler does not choose
            // between them.
            db::change_table_line(db, *table_id, *body->order_item_id,
                                  {body->quantity, body->delta, body->item_note, body->is_comp});
        } else if (body->menu_item_id) {
            // Without a delta one portion is added, and missing options become an empty list.
            db::add_order_item(db, *table_id, *body->menu_item_id, body->delta.value_or(1),
                               body->option_ids.value_or(std::vector<std::int64_t>{}),
                               body->item_note, body->server_name);
        } else {
            // Returns before the announcement, since nothing was changed.
            return http::Response::text(400, "Missing order_item_id or menu_item_id");
        }
    } catch (const db::OrderRefused& e) {
        return error_answer(400, e.what());
    } catch (const db::NotFound& e) {
        return error_answer(404, e.what());
    }
    // Reached only after the write has returned normally, so terminals are not told to reload for
    // a refused change.
    announce(*state, "order_updated");
    return ok_answer();
}

http::Response update_order_meta(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto table_id = app::extract_path_i64(req, "table_id");
    if (!table_id) return table_id.failure;
    auto body = app::extract_json<records::UpdateOrderMetaReq>(req);
    if (!body) return body.failure;
    if (!accounts::staff_session(*state, req).can_pos) return pos_forbidden();
    db::Db db = accounts::request_db(*state, req);

    try {
        // A false result means the table has no active order; it is answered like a refusal, with
        // 400 and no event.
        if (!db::update_order_details(db, *table_id, *body)) return error_answer(400, "No active order");
    } catch (const db::OrderRefused& e) {
        return error_answer(400, e.what());
    }
    announce(*state, "order_updated");
    return ok_answer();
}

}  // namespace korvel::routes::pos
