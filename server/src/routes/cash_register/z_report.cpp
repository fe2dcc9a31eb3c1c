#include "routes/cash_register/z_report.hpp"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/printer_settings.hpp"
#include "db/reference.hpp"
#include "db/settings.hpp"
#include "printer/print_job.hpp"
#include "printer/ticket_text.hpp"
#include "routes/cash_register/reads.hpp"
#include "util/time.hpp"
#include "util/trim.hpp"

namespace korvel::routes::cash_register {

namespace {

const std::string kRule(32, '-');

// Number of code points of UTF-8 text: every byte that does not continue a sequence.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The figures as the ticket prints them: every text (the venue's name, the currency symbol and
// the name a cashier typed when opening the shift among them) as one clean line, so that no
// line break or padding in them can start a line of the report's own.
ZReportFigures printable(const ZReportFigures& figures) {
    ZReportFigures f = figures;
    for (std::string* s : {&f.venue_name, &f.currency, &f.report_time, &f.closed_total})
        *s = printer::ticket_line(*s);
    if (f.shift) {
        db::ShiftSummary& sh = *f.shift;
        for (std::string* s : {&sh.opened_by, &sh.opening_display, &sh.cash_sales_display,
                               &sh.cash_in_display, &sh.cash_out_display, &sh.expected_display})
            *s = printer::ticket_line(*s);
    }
    for (auto& p : f.payments) {
        p.label = printer::ticket_line(p.label);
        p.amount_display = printer::ticket_line(p.amount_display);
    }
    return f;
}

}  // namespace

std::string z_report_text(const ZReportFigures& figures) {
    const ZReportFigures f = printable(figures);
    const std::string& cur = f.currency;
    std::string out;
    out += "========= " + f.venue_name + " =========\n";
    out += "         Z-RAPORU / GUN SONU\n";
    out += "Tarih: " + f.report_time + "\n";
    out += kRule + "\n";
    if (f.shift) {
        const db::ShiftSummary& s = *f.shift;
        out += fmt::format("Vardiya #{} | {}\n", s.id, s.opened_by);
        out += "Acilis Nakit : " + cur + s.opening_display + "\n";
        out += "Nakit Satis  : " + cur + s.cash_sales_display + "\n";
        out += "Kasa Girisi  : +" + cur + s.cash_in_display + "\n";
        out += "Kasa Cikisi  : -" + cur + s.cash_out_display + "\n";
        out += "Beklenen Kasa: " + cur + s.expected_display + "\n";
        out += kRule + "\n";
    }
    out += fmt::format("Kapanan Siparis: {}\n", f.closed_orders);
    out += "Toplam Ciro    : " + cur + f.closed_total + "\n";
    if (!f.payments.empty()) {
        out += kRule + "\n";
        out += "Odeme Kirilimi:\n";
        for (const auto& p : f.payments) {
            std::size_t n = char_count(p.label);
            std::string pad = n < 16 ? std::string(16 - n, ' ') : std::string();
            out += fmt::format("  {}{} ({:>2}) {}{}\n", p.label, pad, p.count, cur, p.amount_display);
        }
    }
    out += std::string(32, '=') + "\n\n\n";
    return out;
}

ZReportFigures load_z_report_figures(const db::Db& db) {
    ZReportFigures f;
    read_or_keep([&] {
        db::PosSettings s = db::load_settings(db);
        f.venue_name = s.venue_name;
        f.currency = s.currency_symbol;
    });
    f.report_time = util::format_local(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M");
    read_or_keep([&] { f.shift = db::current_shift_summary(db); });
    // While a shift is open the sales are the shift's, from its opening (a bar's shift runs past
    // midnight); with none open, the local day's.
    if (f.shift) {
        read_or_keep([&] {
            db::ClosedSinceReport r = db::report_closed_since(db, f.shift->opened_at);
            f.closed_orders = r.order_count;
            f.closed_total = r.total_display;
            f.payments = std::move(r.payments);
        });
        return f;
    }
    const std::string today = util::format_local(std::chrono::system_clock::now(), "%Y-%m-%d");
    read_or_keep([&] {
        // An empty list window ("1" > "0"): only the count and the total are needed.
        db::ClosedOrdersReport r = db::report_closed_orders(db, today, today, "1", "0");
        f.closed_orders = r.order_count;
        f.closed_total = r.total_display;
    });
    read_or_keep([&] { f.payments = db::report_sales_breakdown(db, today, today).payments; });
    return f;
}

std::vector<std::string> z_report_targets(const db::Db& db) {
    std::optional<db::ReceiptRoutingRule> rule;
    // The printer settings save the Z report's rule as "z_general"; "general_z" is read first.
    for (const char* type : {"general_z", "z_general", "payment"}) {
        read_or_keep([&] { rule = db::load_routing_rule(db, type); });
        if (rule) break;
    }
    if (rule && !util::trim(rule->target_printer).empty()) return {rule->target_printer};
    std::vector<std::string> names;
    read_or_keep([&] { names = db::active_printer_names_by_role(db, "Receipt"); });
    return names;
}

http::Response cash_register_print_z(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    accounts::StaffSession staff = accounts::staff_session(*state, req);
    if (!staff.can_pos && !staff.can_reports) return http::Response::json_text(R"({"ok":false})", 403);

    db::Db db = accounts::request_db(*state, req);
    std::string text = z_report_text(load_z_report_figures(db));
    std::vector<std::string> targets = z_report_targets(db);
    if (targets.empty()) {
        nlohmann::json body = {
            {"message",
             "Aktif yazıcı bulunamadı! Ayarlar -> Yazıcılar bölümünden bir yazıcı ekleyin."},
            {"no_printer", true},
            {"ok", false}};
        return http::Response::json_text(body.dump());
    }
    for (const auto& target : targets) printer::spawn_print_job(target, text);
    return http::Response::json_text(fmt::format(R"({{"ok":true,"printed":{}}})", targets.size()));
}

}  // namespace korvel::routes::cash_register
