// The print button of the online orders terminal: an online order's station tickets.
#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/handlers.hpp"
#include "app/state.hpp"
#include "db/online_orders.hpp"
#include "db/reference.hpp"
#include "db/settings.hpp"
#include "printer/tickets.hpp"

namespace korvel::routes::online {

namespace {

http::Response no_printer(const char* message) {
    nlohmann::json body = {{"message", message}, {"no_printer", true}, {"ok", false}};
    return http::Response::json_text(body.dump());
}

}  // namespace

// POST /api/online/{order_id}/print (`can_pos`). Without an active "Kitchen" printer the order
// is not even read: the terminal tells staff to add one first. Database failures are left to
// the HTTP layer (500 with the error's text).
http::Response print_online_ticket(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto order_id = app::extract_path_i64(req, "order_id");
    if (!order_id) return order_id.failure;
    if (!accounts::staff_session(*state, req).can_pos) return http::Response::empty(403);

    db::Db db = accounts::request_db(*state, req);
    if (db::active_printer_names_by_role(db, "Kitchen").empty())
        return no_printer(
            "No active Kitchen printer connected! Add and activate one in Settings -> Printers.");
    auto order = db::load_online_order(db, *order_id);
    if (!order) return http::Response::json_text(R"({"ok":false})", 404);

    std::string currency = "₺";
    try {
        currency = db::load_settings(db).currency_symbol;
    } catch (const db::DbError&) {
    }
    std::size_t n = printer::print_online_order(db, *order, currency);
    if (n == 0) return no_printer("No active Kitchen or Bar printer connected for these items!");
    nlohmann::json body = {{"ok", true}, {"printed", n}};
    return http::Response::json_text(body.dump());
}

}  // namespace korvel::routes::online
