// GET /api/payments/recent: the 25 newest payments for the terminal's payment history.
#include "routes/pos/money_handlers.hpp"

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/money.hpp"
#include "db/payments.hpp"
#include "db/settings.hpp"
#include "records/json_write.hpp"
#include "routes/pos/answers.hpp"

namespace korvel::routes::pos {

http::Response recent_payments(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    if (!accounts::staff_session(*state, req).can_pos)
        return pos_forbidden();
    db::Db db = accounts::request_db(*state, req);

    std::string currency = "₺";
    try {
        currency = db::load_settings(db).currency_symbol;
    } catch (const db::DbError&) {
    }
    // A record list: keys in field order, not sorted. For a closed order, what it came to and
    // what its refund would hand back come after the payment's own fields, for the refund's
    // confirmation (null and [] for an order in any other state).
    auto list = nlohmann::ordered_json::array();
    for (const auto& p : db::list_recent_payments(db)) {
        auto hand_back = nlohmann::ordered_json::array();
        for (const db::PaymentPair& b : p.refund_hand_back)
            hand_back.push_back({{"method", b.method}, {"amount_text", currency + db::format_cents(b.amount_cents)}});
        list.push_back({{"id", p.id},
                        {"order_id", p.order_id},
                        {"table_name", p.table_name},
                        {"server_name", p.server_name},
                        {"payment_method", p.payment_method},
                        {"amount_display", p.amount_display},
                        {"order_status", p.order_status},
                        {"created_at", p.created_at},
                        {"order_total_text", p.order_status == "closed"
                                                 ? nlohmann::ordered_json(currency + db::format_cents(p.order_total_cents))
                                                 : nlohmann::ordered_json(nullptr)},
                        {"refund_hand_back", std::move(hand_back)}});
    }
    return http::Response::json_text(records::dump_compact_any(list));
}

}  // namespace korvel::routes::pos
