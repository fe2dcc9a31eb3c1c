// The print button of the online orders terminal: an online order's station tickets.
#include "db/online_orders.hpp"
#include "db/reference.hpp"
#include "db/settings.hpp"
#include "printer/tickets.hpp"
#include "routes/pos/printing/print_answers.hpp"

namespace korvel::routes::online {

// POST /api/online/{order_id}/print (`can_pos`). Without an active "Kitchen" printer the order
// is not even read: the terminal tells staff to add one first. Database failures are left to
// the HTTP layer (500 with the error's text).
http::Response print_online_ticket(http::Request& req) {
    auto r = print_routes::print_request(req);
    if (!r) return r.failure;
    if (db::active_printer_names_by_role(r->db, "Kitchen").empty())
        return print_routes::no_printer_answer(
            "No active Kitchen printer connected! Add and activate one in Settings -> Printers.");
    auto order = db::load_online_order(r->db, r->order_id);
    if (!order) return http::Response::json_text(R"({"ok":false})", 404);

    std::string currency = "₺";
    try {
        currency = db::load_settings(r->db).currency_symbol;
    } catch (const db::DbError&) {
    }
    return print_routes::printed_answer(printer::print_online_order(r->db, *order, currency),
                                        "No active Kitchen or Bar printer connected for these items!");
}

}  // namespace korvel::routes::online
