// POST /api/orders/{table_id}/void: cancels the table's active orders with a reason and returns
// their lines to stock.
#include "routes/pos/money_handlers.hpp"

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/order_payment.hpp"
#include "db/settings.hpp"
#include "http/body.hpp"
#include "records/requests.hpp"
#include "routes/pos/answers.hpp"
#include "sync/kds_push.hpp"
#include "util/log.hpp"
#include "util/time.hpp"
#include "util/trim.hpp"

namespace korvel::routes::pos {
namespace {

// The body is optional: anything that is not a readable JSON VoidOrderReq (no or another
// content type, too large, malformed) voids with an empty reason.
std::string void_reason(const http::Request& req) {
    if (!http::is_json_content_type(req.header("Content-Type")) || req.body.size() > http::kJsonLimit)
        return "";
    auto body = records::read_json_body<records::VoidOrderReq>(req.body);
    if (!body || !body->void_reason) return "";
    return util::trimmed(*body->void_reason);
}

}  // namespace

http::Response void_order(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto table_id = app::extract_path_i64(req, "table_id");
    if (!table_id) return table_id.failure;

    if (!accounts::staff_session(*state, req).can_reports)
        return error_answer(403, "Role not permitted to void");
    std::string reason = void_reason(req);
    db::Db db = accounts::request_db(*state, req);
    const std::string now = util::now_utc_rfc3339();
    if (db::void_table_orders(db, *table_id, reason, now) == 0)
        return error_answer(400, "No open order");
    sync::spawn_kds_push(*state, req, db);
    announce(*state, "order_voided");
    std::vector<db::PaymentPair> hand_back;
    try {
        hand_back = db::void_hand_back(db, *table_id, now);
    } catch (const db::DbError& e) {
        // The void stands; only the dialog's list of what to give back is missing.
        util::logger(util::kLogMain)->warn("Hand-back of table #{} not read: {}", *table_id, e.what());
    }
    return hand_back_answer(hand_back, db::load_settings(db).currency_symbol);
}

}  // namespace korvel::routes::pos
