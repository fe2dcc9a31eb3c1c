/*
 * Answers the reports page in two stages. The handler first checks the query and the permission
 * and prepares what depends on the request: the window, the database handle, the currency and the
 * page frame. The deferred part then brings the stored daily figures up to date, loads the report
 * through a read handle, turns it into a view and renders it. The view step does no database reads
 * of its own; it only converts figures into the strings, flags and lists that the template is
 * given.
 */
#include "routes/reports/page.hpp"

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/page_frame.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "db/daily_figures.hpp"
#include "db/settings.hpp"
#include "records/form.hpp"
#include "routes/cash_register/page.hpp"
#include "routes/cash_register/reads.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace korvel::routes::reports {

namespace {

using app::View;

}  // namespace

// Amounts arrive as display text and only get the currency symbol put in front. Each table goes in
// as a list with a has_ flag beside it, taken from whether its source is empty.
View reports_view(const ReportWindow& w, const ReportFigures& f, const std::string& cur,
                  std::string_view lang) {
    View v;
    v.set("currency", cur);
    v.set("from", w.from);
    v.set("to", w.to);
    // report_window gives one of four labels, so exactly one of these flags is true.
    v.set("range_today", w.range == "today");
    v.set("range_week", w.range == "week");
    v.set("range_month", w.range == "month");
    v.set("range_custom", w.range == "custom");

    v.set("closed_count", std::to_string(f.closed.order_count));
    // The bare number without the symbol, set beside the "revenue" text that carries it.
    v.set("revenue_value", f.closed.total_display);
    v.set("revenue", cur + f.closed.total_display);
    v.set("average", cur + average_basket(f.closed.order_count, f.closed.total_display));
    v.set("refund_count", std::to_string(f.refund_count));
    v.set("refund_total", cur + f.refund_total);
    // Discounts are money given away, shown with a minus; no discount reads "0.00", not "-0.00".
    v.set("discount_total", (f.discount_total == "0.00" ? "" : "-") + cur + f.discount_total);
    // Groups the same payment rows that are listed one by one further down, so cash, card and
    // other together cover every method in that list.
    PaymentGroups g = payment_groups(f.breakdown.payments);
    v.set("cash", cur + g.cash);
    v.set("card", cur + g.card);
    v.set("other", cur + g.other);
    v.set("open_tab_count", std::to_string(f.open_tab_count));
    v.set("open_balance", cur + f.open_balance);

    // Stands in for the three shift amounts when no shift is open, so that they read as zero
    // rather than blank.
    const std::string zero = cur + "0.00";
    // An open shift with id 12 reads "OPEN (#12)".
    v.set("shift_status", f.shift ? "OPEN (#" + std::to_string(f.shift->id) + ")" : "CLOSED");
    v.set("shift_opening", f.shift ? cur + f.shift->opening_display : zero);
    v.set("shift_cash_sales", f.shift ? cur + f.shift->cash_sales_display : zero);
    v.set("shift_expected", f.shift ? cur + f.shift->expected_display : zero);

    View payments{View::type::list};
    for (const auto& p : f.breakdown.payments) {
        View pv;
        pv.set("method", p.label);
        pv.set("orders", std::to_string(p.count));
        pv.set("amount", cur + p.amount_display);
        payments.push_back(pv);
    }
    v.set("payments", payments);
    v.set("has_payments", !f.breakdown.payments.empty());

    View items{View::type::list};
    for (const auto& i : f.breakdown.top_items) {
        View iv;
        iv.set("name", i.label);
        iv.set("qty", std::to_string(i.count));
        iv.set("revenue", cur + i.amount_display);
        items.push_back(iv);
    }
    v.set("top_items", items);
    v.set("has_top_items", !f.breakdown.top_items.empty());

    // Every customer the venue ever had: the rows are written here rather than given a view
    // each, which for tens of thousands of customers cost most of the page.
    std::string rows;
    // 128 bytes a customer is only an estimate to save reallocations; longer rows still fit, as
    // the string grows.
    rows.reserve(f.customers.size() * 128);
    for (const auto& c : f.customers) {
        rows += "<tr>";
        // The tag passed in opens the amount cell, and the "</td></tr>" appended next closes that
        // cell together with the row, so the two lines must be changed together.
        cash_register::append_customer_cells(rows, c, "<td class=\"rp-amber\">", cur);
        rows += "</td></tr>";
    }
    // Handed over as one string of finished table markup, unlike the other tables, which are lists
    // of views.
    v.set("customer_rows", rows);
    v.set("has_customers", !f.customers.empty());

    View orders{View::type::list};
    for (const auto& o : f.closed.orders) {
        View ov;
        ov.set("id", std::to_string(o.id));
        ov.set("table_name", o.table_name);
        ov.set("server_name", o.server_name);
        ov.set("payment_method", o.payment_method);
        ov.set("total", cur + o.total_display);
        ov.set("updated_at", util::shown_time(o.updated_at, lang));
        orders.push_back(ov);
    }
    v.set("orders", orders);
    v.set("has_orders", !f.closed.orders.empty());

    View shifts{View::type::list};
    // Uses the cash register's own view of a shift record, so a change to its keys affects this
    // page as well.
    for (const auto& s : f.window_shifts) shifts.push_back(cash_register::shift_record_view(s, cur, lang));
    v.set("window_shifts", shifts);
    // Counts the rows loaded, and the query behind them stops at 100, so a busy window shows 100
    // even if more shifts were opened.
    v.set("window_shift_count", std::to_string(f.window_shifts.size()));
    v.set("has_window_shifts", !f.window_shifts.empty());

    View servers{View::type::list};
    for (const auto& s : f.servers) {
        View sv;
        sv.set("name", s.server_name);
        sv.set("closed", std::to_string(s.closed_count));
        sv.set("revenue", cur + s.revenue_display);
        sv.set("comped", std::to_string(s.comp_count));
        sv.set("refunded", std::to_string(s.refunded_count));
        servers.push_back(sv);
    }
    v.set("servers", servers);
    v.set("has_servers", !f.servers.empty());
    return v;
}

}  // namespace korvel::routes::reports

namespace korvel::routes::reports {

namespace {

// GET /reports?range=&from=&to=
struct ReportsQuery {
    // All three are optional: without `range` the report falls back to the month window, and the
    // two dates matter only when it is "custom".
    std::optional<std::string> range;
    std::optional<std::string> from;
    std::optional<std::string> to;

    static constexpr std::string_view record_name = "ReportsQuery";
    // Ties each query name to the member it fills; a new parameter needs an entry here as well as
    // a member.
    static auto fields() {
        return std::tuple{records::field("range", &ReportsQuery::range),
                          records::field("from", &ReportsQuery::from),
                          records::field("to", &ReportsQuery::to)};
    }
};

}  // namespace

// The query is read before the permission check, so a query that cannot be read gets its failure
// answer before any redirect.
http::Response reports_page(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto query = app::extract_query<ReportsQuery>(req);
    if (!query) return query.failure;
    accounts::StaffSession staff = accounts::staff_session(*state, req);
    if (!staff.can_reports) return http::Response::see_other(accounts::home_path(staff));

    // Fixed here and not in the deferred part, so the window belongs to the day the request was
    // handled even if the work starts after midnight.
    ReportWindow w = report_window(query->range, query->from, query->to, local_today());
    db::Db db = accounts::request_db(*state, req);
    // The Turkish lira sign, which stays in place when the settings cannot be read.
    std::string currency = "\u20BA";
    cash_register::read_or_keep([&] { currency = db::load_settings(db).currency_symbol; });
    // Loaded now because it needs the request, which the deferred part does not capture.
    app::FrameData frame = app::load_frame(*state, req, staff, db);
    // A long window reads for a while: on the blocking pool and a read connection of its own,
    // so neither the worker's other connections nor the terminals' writes wait for it.
    return http::Response::later([w = std::move(w), db = std::move(db), currency = std::move(currency),
                                  lang = staff.lang, frame = std::move(frame)] {
        // The days since the last report (and any changed since) are stored first, on the
        // terminals' connection a week at a time; the read then costs the window's days.
        try {
            // Stops at yesterday because today can still gain orders. It has to run before the
            // figures are loaded, as they draw on what it stores; a failure is only logged and the
            // page is still built.
            db::refresh_daily_figures(db, db::local_yesterday());
        } catch (const db::DbError& e) {
            util::logger(util::kLogMain)->warn("Daily figures not stored: {}", e.what());
        }
        ReportFigures f = load_report_figures(db::reading_db(db), w);
        app::View v = reports_view(w, f, currency, lang);
        // Adds the frame's keys to the finished view, so both sets share one namespace and must
        // not use the same names.
        app::add_frame(v, frame, {"Korvel - Reports & Cloud Sync", "reports", 0, false});
        return app::render_page("reports", v);
    });
}

}  // namespace korvel::routes::reports
