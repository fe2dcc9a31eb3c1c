// Sending a table's order to the kitchen.
#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/kitchen.hpp"
#include "db/printer_settings.hpp"
#include "printer/tickets.hpp"
#include "records/json_write.hpp"
#include "routes/pos/answers.hpp"
#include "routes/pos/table_routes.hpp"
#include "sync/kds_push.hpp"

namespace korvel::routes::pos {

namespace {

struct KitchenPrint {
    std::size_t printed = 0;
    bool no_printer = false;
};

// Prints the tickets of what this request sent. Unreadable printer settings count as automatic
// printing on, so a ticket is never lost to a settings fault.
KitchenPrint print_sent(const db::Db& db, const std::vector<db::KitchenTicket>& sent) {
    if (sent.empty()) return {};
    bool due = true;
    try {
        due = db::load_printer_settings(db).auto_print_kitchen;
    } catch (const db::DbError&) {
    }
    if (!due) return {};
    KitchenPrint out;
    for (const db::KitchenTicket& t : sent) out.printed += printer::print_kitchen_tickets(db, t);
    out.no_printer = out.printed == 0;
    return out;
}

}  // namespace

http::Response send_kitchen(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto table_id = app::extract_path_i64(req, "table_id");
    if (!table_id) return table_id.failure;
    if (!accounts::staff_session(*state, req).can_pos) return pos_forbidden();
    db::Db db = accounts::request_db(*state, req);

    const std::vector<db::KitchenTicket> sent = db::send_table_to_kitchen(db, *table_id);
    KitchenPrint print = print_sent(db, sent);
    announce(*state, "kitchen_ticket");
    sync::spawn_kds_push(*state, req, db);
    // `sent` false: the kitchen already had everything (or there was nothing), which the
    // terminal says instead of "sent".
    nlohmann::json answer = {{"ok", true},
                             {"printed", print.printed},
                             {"no_printer", print.no_printer},
                             {"sent", !sent.empty()}};
    return http::Response::json_text(records::dump_compact(answer));
}

}  // namespace korvel::routes::pos
