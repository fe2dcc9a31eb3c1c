#include "routes/reports/export.hpp"

#include <fmt/format.h>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/money.hpp"
#include "util/csv.hpp"

namespace korvel::routes::reports {

std::string sales_csv(const db::Db& db) {
    std::string out = "order_id,table_room,server,guest,status,payment_method,discount,tip,total,updated_at\n";
    auto conn = db::lock_conn(db);
    db::Statement rows = conn->prepare(
        "SELECT o.id, t.name, o.server_name, o.guest_name, o.status, o.payment_method, "
        "o.discount_cents, o.tip_cents, o.total_cents, o.updated_at "
        "FROM orders o JOIN tables_rooms t ON t.id = o.table_id "
        "WHERE o.status IN ('closed', 'refunded') ORDER BY o.id DESC");
    while (rows.step()) {
        // The three free-text columns are quoted always, as the file has always had them; every
        // other field is quoted when it needs it (a payment method "Kart, Visa" or one holding
        // a line break), so a row keeps its ten fields. Formulas are neutralised in all of them.
        fmt::format_to(std::back_inserter(out), "{},", rows.int64(0));
        for (int col = 1; col <= 3; ++col) {
            out += util::csv_quoted(rows.text(col));
            out += ',';
        }
        fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{}\n", util::csv_field(rows.text(4)),
                       util::csv_field(rows.text(5)), db::format_cents(rows.int64(6)),
                       db::format_cents(rows.int64(7)), db::format_cents(rows.int64(8)),
                       util::csv_field(rows.text(9)));
    }
    return out;
}

http::Response export_csv(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    accounts::StaffSession staff = accounts::staff_session(*state, req);
    if (!staff.can_reports) return http::Response::see_other(accounts::home_path(staff));
    std::string text;
    try {
        text = sales_csv(accounts::request_db(*state, req));
    } catch (const db::DbError& e) {
        return http::Response::text(500, e.what());
    }
    http::Response r;
    r.body = std::move(text);
    r.set_header("Content-Type", "text/csv; charset=utf-8");
    r.set_header("Content-Disposition", "attachment; filename=\"korvel_sales.csv\"");
    return r;
}

}  // namespace korvel::routes::reports
