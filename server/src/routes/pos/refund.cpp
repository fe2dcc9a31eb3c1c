// POST /api/orders/{order_id}/refund: marks a closed order refunded and queues its event.
#include "routes/pos/money_handlers.hpp"

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/order_payment.hpp"
#include "db/settings.hpp"
#include "routes/pos/answers.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace korvel::routes::pos {

http::Response refund_order(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto order_id = app::extract_path_i64(req, "order_id");
    if (!order_id) return order_id.failure;

    if (!accounts::staff_session(*state, req).can_reports)
        return error_answer(403, "Role not permitted to refund");
    db::Db db = accounts::request_db(*state, req);
    if (!db::refund_closed_order(db, *order_id, util::now_local_rfc3339()))
        return error_answer(400, "Order not found or not closed");
    announce(*state, "order_refunded");
    std::vector<db::PaymentPair> hand_back;
    try {
        hand_back = db::refund_hand_back(db, *order_id);
    } catch (const db::DbError& e) {
        // The refund stands; only the dialog's list of what to give back is missing.
        util::logger(util::kLogMain)->warn("Hand-back of order #{} not read: {}", *order_id, e.what());
    }
    return hand_back_answer(hand_back, db::load_settings(db).currency_symbol);
}

}  // namespace korvel::routes::pos
