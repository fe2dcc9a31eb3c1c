/*
 * Builds the cash register page by first reading the database into one struct and then turning
 * that struct into template keys, a step that touches no database. The request handler checks
 * access, picks the register or the tabs view and packs both steps with the shared page frame into
 * one closure, which runs at once for the register view and later for the tabs view. The reads
 * fail independently, except that the movements need the shift's id. Money arrives as formatted
 * text, so the view code only puts signs and the currency symbol around it.
 */
#include "routes/cash_register/page.hpp"

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/page_frame.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "db/read_snapshot.hpp"
#include "db/settings.hpp"
#include "records/form.hpp"
#include "routes/cash_register/reads.hpp"
#include "routes/cash_register/shifts.hpp"
#include "util/time.hpp"

namespace korvel::routes::cash_register {

namespace {

using app::View;

// Also the value shift_record_view compares closing_display with: if the two dashes differed, a
// shift still open would show the currency symbol in front of its dash.
constexpr const char* kDash = "\u2014";

std::string or_dash(const std::string& s) { return s.empty() ? kDash : s; }

// Any kind other than "in" is shown as money taken out. The sign goes before the currency, so
// 12.50 put in with the symbol ₺ reads "+₺12.50".
View movement_view(const db::CashMovement& m, const std::string& currency,
                   std::string_view lang) {
    const bool in = m.kind == "in";
    View v;
    v.set("is_in", in);
    v.set("kind_label", in ? "Giriş (+)" : "Çıkış (-)");
    v.set("signed_amount", (in ? "+" : "-") + currency + m.amount_display);
    v.set("reason", or_dash(m.reason));
    v.set("staff_name", or_dash(m.staff_name));
    v.set("has_staff", !m.staff_name.empty());
    // Stays empty when no name is stored, where staff_name already holds the dash.
    v.set("staff_raw", m.staff_name);
    v.set("created_at", util::shown_time(m.created_at, lang));
    return v;
}

View movements_view(const std::vector<db::CashMovement>& list, const std::string& currency,
                    std::string_view lang) {
    View out{View::type::list};
    for (const auto& m : list) out.push_back(movement_view(m, currency, lang));
    return out;
}

View staff_options(const std::vector<db::StaffMember>& staff) {
    View out{View::type::list};
    for (const auto& s : staff) {
        View o;
        o.set("name", s.name);
        o.set("label", s.name + " (" + s.role + ")");
        out.push_back(o);
    }
    return out;
}

}  // namespace

CashRegisterData load_cash_register_data(const db::Db& db, bool tabs_view) {
    CashRegisterData d;
    // The tabs view is the manager's long read: there even the shift's summary (sums over the
    // shift's payments) is read in one snapshot on a connection of its own, so that it never
    // holds the terminals' lock.
    read_or_keep([&] { d.shift = db::current_shift_summary(tabs_view ? db::reading_db_snapshot(db) : db); });
    if (!tabs_view) {
        // Without a shift, or when its read failed, there is no id to list by and the movements
        // stay empty. conn holds the connection lock only until this lambda ends, so it is
        // released before the recent shifts are read.
        if (d.shift) read_or_keep([&] {
                auto conn = db::lock_conn(db);
                d.movements = db::list_cash_movements(*conn, d.shift->id);
            });
        read_or_keep([&] { d.recent_shifts = db::list_recent_shifts(db); });
    }
    // Every customer the venue ever had (only the tabs view lists them) and the tabs: read on a
    // connection of their own, so that a long list never holds the terminals' lock.
    const db::Db reader = tabs_view ? db::reading_db(db) : db;
    if (tabs_view) read_or_keep([&] { d.customers = db::list_customers_with_balance(reader); });
    // The fields are assigned only after tabs_overview has returned, so a DbError leaves count,
    // balance and list at their defaults together rather than mixed.
    read_or_keep([&] {
        db::TabsOverview o = db::tabs_overview(reader);
        d.open_tab_count = o.open_count;
        d.open_balance = o.open_balance_display;
        d.tabs = std::move(o.tabs);
    });
    read_or_keep([&] { d.currency = db::load_settings(db).currency_symbol; });
    return d;
}

// Name, phone, currency and balance are escaped, but balance_cell goes in as it is and must
// therefore be markup written in code, not stored text. The caller has to close the last cell.
void append_customer_cells(std::string& rows, const db::CustomerBalance& c, std::string_view balance_cell,
                           const std::string& currency) {
    rows += "<td>";
    app::append_html_escaped(rows, c.name);
    rows += "</td><td>";
    app::append_html_escaped(rows, or_dash(c.phone));
    rows += "</td><td>";
    rows += std::to_string(c.open_count);
    rows += "</td>";
    rows += balance_cell;
    app::append_html_escaped(rows, currency);
    app::append_html_escaped(rows, c.open_balance_display);
}

View shift_record_view(const db::ShiftRecord& s, const std::string& currency,
                       std::string_view lang) {
    View v;
    v.set("id", std::to_string(s.id));
    v.set("opened_by", s.opened_by);
    v.set("is_open", s.status == "open");
    v.set("opening", currency + s.opening_display);
    v.set("closing", s.closing_display == kDash ? std::string(kDash) : currency + s.closing_display);
    v.set("opened_at", util::shown_time(s.opened_at, lang));
    v.set("closed_at", or_dash(util::shown_time(s.closed_at, lang)));
    return v;
}

// Sets the keys of both views whichever is shown: lists that were not loaded are empty, so their
// has_ flags come out false.
View cash_register_view(const CashRegisterData& d, bool tabs_view, std::string_view lang) {
    const std::string& cur = d.currency;
    View v;
    v.set("tabs_view", tabs_view);
    v.set("register_view", !tabs_view);
    v.set("currency", cur);
    v.set("open_tab_count", std::to_string(d.open_tab_count));
    v.set("has_open_tabs", d.open_tab_count > 0);
    v.set("open_balance", cur + d.open_balance);

    v.set("shift_open", d.shift.has_value());
    if (d.shift) {
        const db::ShiftSummary& s = *d.shift;
        View sv;
        sv.set("id", std::to_string(s.id));
        sv.set("opened_by", s.opened_by);
        sv.set("opening", cur + s.opening_display);
        sv.set("cash_sales", cur + s.cash_sales_display);
        sv.set("expected", cur + s.expected_display);
        // The same figure as "expected" but without the currency symbol, as remaining_value is for
        // a tab below.
        sv.set("expected_value", s.expected_display);
        sv.set("cash_in", "+" + cur + s.cash_in_display);
        sv.set("cash_out", "-" + cur + s.cash_out_display);
        v.set("shift", sv);
    }
    View denominations{View::type::list};
    for (int value : {200, 100, 50, 20, 10, 5, 1}) {
        View dv;
        dv.set("value", std::to_string(value));
        dv.set("label", std::to_string(value) + " " + cur);
        denominations.push_back(dv);
    }
    v.set("denominations", denominations);
    // load_cash_register_data leaves d.staff empty; cash_register_page fills it from the frame
    // before it calls this function.
    v.set("staff_options", staff_options(d.staff));
    v.set("movements", movements_view(d.movements, cur, lang));
    v.set("has_movements", !d.movements.empty());

    View shifts{View::type::list};
    for (const auto& s : d.recent_shifts) {
        View sv = shift_record_view(s, cur, lang);
        sv.set("has_movements", !s.movements.empty());
        sv.set("movements", movements_view(s.movements, cur, lang));
        shifts.push_back(sv);
    }
    v.set("recent_shifts", shifts);
    v.set("has_recent_shifts", !d.recent_shifts.empty());

    // Every customer the venue ever had: written here rather than given a view each, which for
    // tens of thousands of customers cost most of the page.
    std::string rows;
    // 512 bytes a row is an estimate that spares repeated regrowth, not a limit: 1000 customers
    // reserve 512000 bytes, and longer rows just make the string grow.
    rows.reserve(d.customers.size() * 512);
    for (const auto& c : d.customers) {
        // True from 9 stamps up: 8 shows "8 / 10" with the add button alone, 9 shows "9 / 10" with
        // the ready class and the redeem button as well.
        const bool can_redeem = c.stamps > 8;
        // Both buttons post to this same address; only the hidden action=redeem field tells a
        // redemption from an added stamp. The id is a number, so it needs no escaping.
        const std::string stamp_form = "<form method=\"post\" action=\"/customers/" + std::to_string(c.id) +
                                       "/stamp\" class=\"cr-inline\">";
        rows += "      <tr>";
        append_customer_cells(rows, c, "<td>", cur);
        // Closes the balance cell that append_customer_cells left open.
        rows += "</td>\n        <td><span class=\"badge";
        if (can_redeem) rows += " ready";
        rows += "\">";
        rows += std::to_string(c.stamps);
        rows += " / 10</span>\n          ";
        rows += stamp_form;
        rows += "<button type=\"submit\" class=\"btn\">+1 Damga</button></form>\n          ";
        if (can_redeem) {
            rows += stamp_form;
            rows += "<input type=\"hidden\" name=\"action\" value=\"redeem\"><button type=\"submit\" "
                    "class=\"btn\">\U0001F381 Kullan</button></form>";
        }
        rows += "\n        </td></tr>\n";
    }
    // Finished markup whose texts were escaped while the rows were built, so the template has to
    // insert it unescaped or the tags would show as text.
    v.set("customer_rows", rows);
    v.set("has_customers", !d.customers.empty());
    v.set("customer_count", std::to_string(d.customers.size()));

    View tabs{View::type::list};
    for (const auto& t : d.tabs) {
        View tv;
        tv.set("id", std::to_string(t.id));
        tv.set("customer_name", t.customer_name);
        tv.set("customer_phone", t.customer_phone);
        tv.set("has_phone", !t.customer_phone.empty());
        tv.set("order_id", std::to_string(t.order_id));
        tv.set("created_at", util::shown_time(t.created_at, lang));
        tv.set("table_name", or_dash(t.table_name));
        tv.set("amount", cur + t.amount_display);
        tv.set("paid", cur + t.paid_display);
        tv.set("remaining", cur + t.balance_display);
        tv.set("remaining_value", t.balance_display);
        // The status is matched exactly and at most one of is_open, is_settled and is_reversed is
        // true; a status outside these three sets none of them.
        tv.set("is_open", t.status == "open");
        tv.set("is_settled", t.status == "settled");
        // A tab ended by a refund (or a void) of its sale says so beside the amount it was
        // opened for, rather than reading as paid.
        const bool reversed = t.status == "cancelled";
        // Every cancelled tab whose order is not "voided" counts as refunded, whatever else its
        // order_status says, so exactly one of the two flags is set for a reversed tab.
        tv.set("is_refunded", reversed && t.order_status != "voided");
        tv.set("is_voided", reversed && t.order_status == "voided");
        tv.set("is_reversed", reversed);
        tv.set("settled_at", util::shown_time(t.settled_at, lang));
        tabs.push_back(tv);
    }
    v.set("tabs", tabs);
    v.set("has_tabs", !d.tabs.empty());
    return v;
}

}  // namespace korvel::routes::cash_register

namespace korvel::routes::cash_register {

namespace {

// GET /cash-register?tab=...
struct CashRegisterQuery {
    std::optional<std::string> tab;

    static constexpr std::string_view record_name = "CashRegisterQuery";
    static auto fields() { return std::tuple{records::field("tab", &CashRegisterQuery::tab)}; }
};

}  // namespace

http::Response cash_register_page(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto query = app::extract_query<CashRegisterQuery>(req);
    if (!query) return query.failure;
    accounts::StaffSession staff = accounts::staff_session(*state, req);
    if (!cash_register_admitted(staff)) return http::Response::see_other(accounts::home_path(staff));

    // Only the exact lower-case value "tabs" selects the long view; a missing parameter or any
    // other value gives the register view.
    const bool tabs_view = query->tab && *query->tab == "tabs";
    db::Db db = accounts::request_db(*state, req);
    app::FrameData frame = app::load_frame(*state, req, staff, db);
    // Captures by value because the tabs view runs this after the handler has returned, when
    // references to its locals would dangle. The frame is loaded beforehand and moved in.
    auto render = [tabs_view, db, lang = staff.lang, frame = std::move(frame)] {
        CashRegisterData data = load_cash_register_data(db, tabs_view);
        // Has to come before cash_register_view, which builds the staff choices from it; taking
        // the frame's list saves a second read.
        data.staff = frame.staff;
        View v = cash_register_view(data, tabs_view, lang);
        app::add_frame(v, frame, {"Korvel - Cash Register", "cash_register", 0, false});
        return app::render_page("cash_register", v);
    };
    // The tabs view lists every customer: a long page, built on the blocking pool so that the
    // worker goes on serving the terminals meanwhile.
    if (tabs_view) return http::Response::later(std::move(render));
    return render();
}

}  // namespace korvel::routes::cash_register
