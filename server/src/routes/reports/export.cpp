#include "routes/reports/export.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <optional>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/money.hpp"
#include "util/csv.hpp"

namespace korvel::routes::reports {

namespace {

constexpr const char* kHeader =
    "order_id,table_room,server,guest,status,payment_method,discount,tip,total,updated_at\n";

// Rows of one part of the export. The rowid walk (the status written as +o.status so that no
// status index is taken instead) stops after the part's rows, whatever the size of the history.
constexpr std::int64_t kRowsPerPart = 1000;

void append_row(std::string& out, db::Statement& rows) {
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

}  // namespace

std::optional<std::string> sales_csv_part(const db::Db& db, std::int64_t& before) {
    if (before <= 1) return std::nullopt;
    db::Db reader = db::reading_db(db);
    auto conn = db::lock_conn(reader);
    db::Statement rows = conn->prepare(
        "SELECT o.id, t.name, o.server_name, o.guest_name, o.status, o.payment_method, "
        "o.discount_cents, o.tip_cents, o.total_cents, o.updated_at "
        "FROM orders o JOIN tables_rooms t ON t.id = o.table_id "
        "WHERE +o.status IN ('closed', 'refunded') AND o.id < ?1 ORDER BY o.id DESC LIMIT ?2");
    rows.bind_all(before, kRowsPerPart);
    std::string out;
    std::int64_t read = 0;
    while (rows.step()) {
        append_row(out, rows);
        before = rows.int64(0);
        ++read;
    }
    if (read < kRowsPerPart) before = 0;  // the oldest order was in this part
    if (read == 0) return std::nullopt;
    return out;
}

http::Response export_csv(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    accounts::StaffSession staff = accounts::staff_session(*state, req);
    if (!staff.can_reports) return http::Response::see_other(accounts::home_path(staff));
    db::Db db = accounts::request_db(*state, req);
    // The first part is read before the answer starts, so that a failure there is still a 500;
    // a later one breaks the transfer off before its end, which the browser shows as a failed
    // download rather than a short file.
    auto before = std::make_shared<std::int64_t>(std::numeric_limits<std::int64_t>::max());
    auto first = std::make_shared<std::optional<std::string>>();
    try {
        *first = sales_csv_part(db, *before);
    } catch (const db::DbError& e) {
        return http::Response::text(500, e.what());
    }
    http::Response r;
    r.set_header("Content-Type", "text/csv; charset=utf-8");
    r.set_header("Content-Disposition", "attachment; filename=\"korvel_sales.csv\"");
    auto header_sent = std::make_shared<bool>(false);
    r.stream = [db = std::move(db), before, first, header_sent](http::ChunkSink sink) {
        if (!*header_sent) {
            *header_sent = true;
            std::string text = kHeader;
            if (*first) text += **first;
            first->reset();
            return sink(std::move(text));
        }
        sink(sales_csv_part(db, *before));
    };
    return r;
}

}  // namespace korvel::routes::reports
