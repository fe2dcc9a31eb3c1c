// GET /receipt/{order_id}: one order as a customer receipt in the browser, sized like the
// venue's receipt paper, printed by the browser's own print dialog.
#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "db/orders.hpp"
#include "routes/pos/printing/print_direct.hpp"
#include "util/time.hpp"

namespace korvel::routes::pos {

namespace {

// A pair of CSS widths for one paper size. Both members point at string literals, so a Sheet can
// be copied freely and owns nothing.
struct Sheet {
    const char* screen;  // width of the sheet on screen
    const char* print;   // largest width when printed
};

// Exact comparison: a stored "a4" is any other paper.
Sheet sheet_for(const std::string& paper_width) {
    if (paper_width == "58mm") return {"240px", "58mm"};
    if (paper_width == "A4") return {"540px", "210mm"};
    // Catches "80mm" as well as an empty or unknown setting, so the sheet has a width whatever is
    // stored.
    return {"340px", "80mm"};
}

// Flattens the order into the values the receipt template reads. Amounts arrive as ready display
// text; only the currency symbol and a sign are put in front here, while the cents fields serve
// just to set the discount and tip flags.
app::View receipt_view(const db::ReceiptOrder& o, std::string_view lang) {
    app::View v;
    const std::string& cur = o.currency_symbol;
    const Sheet sheet = sheet_for(o.paper_width);
    v.set("order_id", std::to_string(o.order_id));
    v.set("sheet_width", sheet.screen);
    v.set("print_width", sheet.print);
    v.set("paper_width", o.paper_width);
    v.set("venue_name", o.venue_name);
    v.set("table_name", o.table_name);
    v.set("guest_name", o.guest_name);
    v.set("has_guest", !o.guest_name.empty());
    v.set("server_name", o.server_name);
    v.set("updated_at", util::shown_time(o.updated_at, lang));
    app::View lines(app::View::type::list);
    for (const auto& l : o.lines) {
        app::View lv;
        lv.set("quantity", std::to_string(l.quantity));
        lv.set("name", l.name);
        lv.set("total", l.line_total_display);
        lv.set("options_text", l.options_text);
        lv.set("has_options", !l.options_text.empty());
        lv.set("item_note", l.item_note);
        lv.set("has_note", !l.item_note.empty());
        lines.push_back(lv);
    }
    v.set("lines", lines);
    v.set("note", o.note);
    v.set("has_order_note", !o.note.empty());
    v.set("subtotal", cur + o.subtotal_display);
    // The discount text is set even when there is none, as a minus sign before a zero amount, so
    // the template has to go by this flag. The tip works the same way.
    v.set("has_discount", o.discount_cents > 0);
    v.set("discount", "-" + cur + o.discount_display);
    v.set("tax_label", "Tax (" + std::to_string(o.tax_rate_percent) + "%)");
    v.set("tax", cur + o.tax_display);
    v.set("has_tip", o.tip_cents > 0);
    v.set("tip", "+" + cur + o.tip_display);
    v.set("total", cur + o.total_display);
    // Follows from a recorded payment method alone; the status is not consulted and goes to the
    // template separately.
    v.set("paid", !o.payment_method.empty());
    v.set("payment_method", o.payment_method);
    v.set("status", o.status);
    v.set("receipt_footer", o.receipt_footer);
    return v;
}

}  // namespace

http::Response receipt_page(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto order_id = app::extract_path_i64(req, "order_id");
    if (!order_id) return order_id.failure;
    // Kept in a variable because the rights, the redirect target and the receipt's language all
    // come from it. The check stands before the order is read, so a user without either right
    // cannot learn from a 404 whether an order exists.
    accounts::StaffSession staff = accounts::staff_session(*state, req);
    if (!staff.can_pos && !staff.can_reports)
        return http::Response::see_other(accounts::home_path(staff));

    // A database error is answered by the HTTP layer: 500 with its text.
    std::optional<db::ReceiptOrder> order =
        db::load_receipt_order(accounts::request_db(*state, req), *order_id);
    if (!order) {
        http::Response r;
        r.status = 404;
        r.body = "Receipt not found";
        return r;
    }
    return app::render_page("receipt", receipt_view(*order, staff.lang));
}

}  // namespace korvel::routes::pos
