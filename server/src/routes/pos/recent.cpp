// GET /api/payments/recent: the 25 newest payments for the terminal's payment history.
#include "routes/pos/money_handlers.hpp"

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/payments.hpp"
#include "records/json_write.hpp"
#include "routes/pos/answers.hpp"

namespace korvel::routes::pos {

http::Response recent_payments(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    if (!accounts::staff_session(*state, req).can_pos)
        return pos_forbidden();
    db::Db db = accounts::request_db(*state, req);

    // A record list: keys in field order, not sorted.
    auto list = nlohmann::ordered_json::array();
    for (const auto& p : db::list_recent_payments(db)) {
        list.push_back({{"id", p.id},
                        {"order_id", p.order_id},
                        {"table_name", p.table_name},
                        {"server_name", p.server_name},
                        {"payment_method", p.payment_method},
                        {"amount_display", p.amount_display},
                        {"order_status", p.order_status},
                        {"created_at", p.created_at}});
    }
    return http::Response::json_text(records::dump_compact_any(list));
}

}  // namespace korvel::routes::pos
