// Moving a table's order, or some of its lines, to another table, and merging two tables.
#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/kitchen.hpp"
#include "db/orders.hpp"
#include "db/terminal.hpp"
#include "records/requests.hpp"
#include "routes/pos/answers.hpp"
#include "routes/pos/table_routes.hpp"

namespace korvel::routes::pos {

namespace {

enum class Move { transfer, merge };

// Backs both routes. The path id and the body are parsed before the session is looked up, so a
// malformed request gets its own failure answer even from staff without can_pos; the database
// handle is taken only after that check.
http::Response move_order(http::Request& req, Move kind) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto table_id = app::extract_path_i64(req, "table_id");
    if (!table_id) return table_id.failure;
    auto body = app::from_read(records::extract_transfer_order_req(req.body));
    if (!body) return body.failure;
    if (!accounts::staff_session(*state, req).can_pos) return pos_forbidden();
    db::Db db = accounts::request_db(*state, req);

    const auto& ids = body->order_item_ids;
    bool moved = false;
    try {
        // A merge whose line list is absent or empty joins the whole orders. A merge that names
        // lines goes through move_table_order like a transfer, and then differs only in its error
        // text and in the event announced.
        moved = (kind == Move::merge && (!ids || ids->empty()))
                    ? db::merge_table_orders(db, *table_id, body->target_table_id)
                    : db::move_table_order(db, *table_id, body->target_table_id, ids);
    } catch (const db::OrderRefused& e) {
        return error_answer(400, e.what());
    } catch (const db::NotFound& e) {
        return error_answer(404, e.what());
    }
    if (!moved) {
        return error_answer(400, kind == Move::merge ? "Both tables must have active orders"
                                                     : "Target table/room is busy or no active order");
    }
    // Comes last because refusals and a false result have returned by now, so no event goes out
    // for a move that was not made.
    announce(*state, kind == Move::merge ? "order_merged" : "order_transferred");
    return ok_answer();
}

}  // namespace

http::Response transfer_order(http::Request& req) { return move_order(req, Move::transfer); }
http::Response merge_order(http::Request& req) { return move_order(req, Move::merge); }

}  // namespace korvel::routes::pos
