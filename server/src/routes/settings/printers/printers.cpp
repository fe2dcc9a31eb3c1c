// The printers tab of the settings page: the printer list, the printer settings row, the test
// print and the ticket routing rules.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/handlers.hpp"
#include "app/state.hpp"
#include "db/sqlite.hpp"
#include "printer/print_job.hpp"
#include "printer/ticket_text.hpp"
#include "records/forms.hpp"
#include "records/requests.hpp"
#include "routes/settings/frame.hpp"
#include "routes/settings/printers/printers.hpp"
#include "util/trim.hpp"

namespace korvel::routes::settings {

namespace {

const char* const kPrintersTab = "/settings?tab=printers";

// Runs one statement under the connection lock. The printers tab reloads either way, so a
// failed write simply leaves the row as it was.
template <class... A>
void write_quietly(const db::Db& db, std::string_view sql, const A&... args) {
    try {
        db::lock_conn(db)->execute(sql, args...);
    } catch (const db::DbError&) {
    }
}

// Why a paper width was not taken as sent: the widths the printers have are 58 mm, 80 mm and
// A4; the settings row then keeps 80 mm (`stored`), a new printer is not added.
Reason unknown_width(std::string_view sent, bool stored) {
    const std::string typed = quoted_value(sent);
    if (stored)
        return {fmt::format("Kağıt genişliği 58mm, 80mm veya A4 olmalı; “{}” yerine 80mm kaydedildi.", typed),
                fmt::format("The paper width must be 58mm, 80mm or A4; 80mm was saved in place of “{}”.", typed)};
    return {fmt::format("Kağıt genişliği 58mm, 80mm veya A4 olmalı; “{}” kaydedilmedi.", typed),
            fmt::format("The paper width must be 58mm, 80mm or A4; “{}” was not saved.", typed)};
}

// The frame of the three routes on a printer id: the path, the right, the work, the 303.
template <class F>
http::Response printer_path_route(http::Request& req, F&& work) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto printer_id = app::extract_path_i64(req, "printer_id");
    if (!printer_id) return printer_id.failure;
    if (!can_settings(*state, req)) return manager_required();
    work(accounts::request_db(*state, req), *printer_id);
    return http::Response::see_other(kPrintersTab);
}

}  // namespace

std::string paper_width_choice(std::string_view sent) {
    if (sent == "A4" || sent == "58mm" || sent == "80mm") return std::string(sent);
    return "80mm";
}

std::string test_print_text(std::string_view printer_name) {
    return "=== KORVEL TEST PRINT ===\nPrinter: " + printer::ticket_line(printer_name) +
           "\nStatus: OK\n\n\n";
}

std::string routing_layout_style(std::string_view sent) {
    return sent == "classic" ? "classic" : "table";
}

http::Response printer_update(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = settings_form<records::PrinterSettingsForm>(req, kPrintersTab);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();
    const db::Db db = accounts::request_db(*state, req);
    const std::string width = paper_width_choice(form->paper_width);
    write_quietly(db,
                  "UPDATE printer_settings SET receipt_printer_name = ?1, paper_width = ?2, "
                  "kitchen_printer_ip = ?3, auto_print = ?4, auto_print_kitchen = ?5, "
                  "auto_print_online = ?6 WHERE id = 1",
                  util::trimmed(form->receipt_printer_name), width,
                  util::trimmed(form->kitchen_printer_ip), form->auto_print.has_value(),
                  form->auto_print_kitchen.has_value(), form->auto_print_online.has_value());
    db::invalidate_printer_cache(db);
    // A width the printers do not have is stored as the usual 80 mm, and said.
    if (width != form->paper_width)
        return back_with_reason(req, kPrintersTab, unknown_width(form->paper_width, true));
    return http::Response::see_other(kPrintersTab);
}

http::Response printer_add(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = settings_form<records::PrinterAddForm>(req, kPrintersTab);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();
    std::string name = util::trimmed(form->name);
    if (auto why = name_refusal(name, {"Yazıcı adı", "The printer name"}))
        return back_with_reason(req, kPrintersTab, *why);
    const std::string width = util::trimmed(form->paper_width);
    if (paper_width_choice(width) != width)
        return back_with_reason(req, kPrintersTab, unknown_width(width, false));
    write_quietly(accounts::request_db(*state, req),
                  "INSERT INTO printers (name, role, paper_width, active) VALUES (?1, ?2, ?3, 1)",
                  name, util::trimmed(form->role), width);
    return http::Response::see_other(kPrintersTab);
}

http::Response printer_toggle(http::Request& req) {
    return printer_path_route(req, [](const db::Db& db, std::int64_t id) {
        write_quietly(db,
                      "UPDATE printers SET active = CASE WHEN active = 1 THEN 0 ELSE 1 END "
                      "WHERE id = ?1",
                      id);
    });
}

http::Response printer_delete(http::Request& req) {
    // Rules naming the printer and matrix keys holding its id stay: they simply match nothing.
    return printer_path_route(req, [](const db::Db& db, std::int64_t id) {
        write_quietly(db, "DELETE FROM printers WHERE id = ?1", id);
    });
}

http::Response printer_test(http::Request& req) {
    // Inactive printers are tested too; the answer never waits for the job.
    return printer_path_route(req, [](const db::Db& db, std::int64_t id) {
        std::optional<std::string> name;
        try {
            auto conn = db::lock_conn(db);
            auto st = conn->prepare("SELECT name FROM printers WHERE id = ?1");
            st.bind_all(id);
            if (st.step()) name = st.text(0);
        } catch (const db::DbError&) {
        }
        if (name) printer::spawn_print_job(*name, test_print_text(*name));
    });
}

http::Response printer_routing_save(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto rule = app::extract_json<records::ReceiptRoutingRule>(req);
    if (!rule) return rule.failure;
    if (!can_settings(*state, req)) return http::Response::empty(403);

    db::Db db = accounts::request_db(*state, req);
    nlohmann::json matrix = nlohmann::json::object();
    for (const auto& [k, v] : rule->category_matrix) matrix[k] = v;
    try {
        db::lock_conn(db)->execute(
            "INSERT INTO receipt_routing_rules (ticket_type, target_printer, layout_style, "
            "split_by_category, print_other_items, category_matrix_json) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
            "ON CONFLICT(ticket_type) DO UPDATE SET target_printer = excluded.target_printer, "
            "layout_style = excluded.layout_style, split_by_category = excluded.split_by_category, "
            "print_other_items = excluded.print_other_items, "
            "category_matrix_json = excluded.category_matrix_json",
            util::trimmed(rule->ticket_type), util::trimmed(rule->target_printer),
            routing_layout_style(rule->layout_style), rule->split_by_category,
            rule->print_other_items, matrix.dump());
    } catch (const db::DbError& e) {
        http::Response r;
        r.status = 500;
        r.body = e.what();
        return r;
    }
    return http::Response::json_text(R"({"ok":true})");
}

}  // namespace korvel::routes::settings
