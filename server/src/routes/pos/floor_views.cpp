/*
 * Turns floor tables and a table's order into the named values that the grid and cart partials
 * draw. floor_view passes each table through card_view, which takes its classes from card_class
 * and its time colour from elapsed_colour. For the cart, the caller first gets the guest's contact
 * from cart_guest_contact, the one function here that is handed a database, and then passes it to
 * cart_view with the loaded order. Amounts arrive as display text and only gain a currency symbol
 * or sign, while the discount percent is worked out here from cents.
 */
#include "routes/pos/floor_views.hpp"

#include <vector>

#include "db/money.hpp"

namespace korvel::routes::pos {

namespace {

// The states are independent and add up: an occupied, ready and selected regular table gets
// "table-card occupied ready selected". A custom table keeps "table-card" as well, so it shares
// the base class.
std::string card_class(const db::FloorTable& t, std::int64_t selected_id) {
    std::string c = t.is_custom ? "table-card custom-btn-card" : "table-card";
    if (t.occupied) c += " occupied";
    if (t.is_ready) c += " ready";
    if (t.id == selected_id) c += " selected";
    return c;
}

app::View card_view(const db::FloorTable& t, std::int64_t selected_id) {
    app::View v;
    v.set("class", card_class(t, selected_id));
    v.set("id", std::to_string(t.id));
    v.set("name", t.name);
    v.set("zone", t.zone);
    v.set("seats", std::to_string(t.seats));
    v.set("note", t.reserved_note);
    v.set("ready", t.is_ready);
    v.set("occupied", t.occupied);
    v.set("total", t.total_display);
    // A reservation note shows only while the table is free; once it is occupied the note is still
    // in the view but flagged off.
    v.set("show_note", !t.occupied && !t.reserved_note.empty());
    v.set("has_elapsed", !t.elapsed_label.empty());
    v.set("elapsed", t.elapsed_label);
    v.set("elapsed_colour", elapsed_colour(t.elapsed_minutes));
    return v;
}

// The stored discount as the percent of the subtotal the details dialog takes ("12.5"), at most
// two decimals; empty without a discount.
std::string discount_percent_text(const db::TableOrder& order) {
    // No discount gives an empty text rather than "0", so the dialog's field opens blank.
    if (order.discount_cents <= 0) return "";
    std::vector<db::MoneyLine> money;
    // The subtotal is added up again from the lines in cents, each with its comp flag, because the
    // percent needs a number and not the order's display text.
    for (const db::OrderLine& l : order.lines) money.push_back({l.quantity, l.unit_price_cents, l.is_comp});
    std::int64_t subtotal = db::lines_subtotal(money);
    // Guards the division below, for instance when the order has no lines.
    if (subtotal <= 0) return "";
    // Hundredths of a percent, rounded half up; the discount never exceeds the subtotal.
    long double hundredths = static_cast<long double>(order.discount_cents) * 10000.0L /
                             static_cast<long double>(subtotal);
    // Adding a half and truncating rounds to nearest: 1000 off 3000 is 3333.33, giving 3333 and
    // "33.33"; 1250 off 10000 gives 1250 and "12.5".
    auto h = static_cast<std::int64_t>(hundredths + 0.5L);
    std::string text = std::to_string(h / 100);
    // The tens digit is written even when it is zero, so 1205 becomes "12.05" and not "12.5"; a
    // trailing zero is dropped, and a whole percent gets no point.
    if (std::int64_t frac = h % 100; frac != 0) {
        text += '.';
        text += static_cast<char>('0' + frac / 10);
        if (frac % 10 != 0) text += static_cast<char>('0' + frac % 10);
    }
    return text;
}

}  // namespace

// Each limit belongs to the later colour: 44 minutes is green, 45 amber, 89 amber and 90 red.
const char* elapsed_colour(std::int64_t minutes) {
    if (minutes < 45) return "var(--qz-green)";
    if (minutes < 90) return "var(--qz-amber)";
    return "var(--qz-red)";
}

app::View floor_view(const std::vector<db::FloorTable>& custom,
                     const std::vector<db::FloorTable>& regular, bool custom_section_enabled,
                     std::int64_t selected_id) {
    app::View v;
    v.set("show_custom_strip", custom_section_enabled && !custom.empty());
    app::View customs(app::View::type::list);
    // With the section off the list stays empty but is still set below, in step with
    // show_custom_strip.
    if (custom_section_enabled)
        for (const auto& t : custom) customs.push_back(card_view(t, selected_id));
    v.set("custom_cards", customs);
    app::View cards(app::View::type::list);
    for (const auto& t : regular) cards.push_back(card_view(t, selected_id));
    v.set("table_cards", cards);
    return v;
}

db::GuestContact cart_guest_contact(const db::Db& db, const db::TableOrder& order) {
    // Without an order or a guest name there is nobody to look up, so the database is not asked.
    if (order.order_id <= 0 || order.guest_name.empty()) return {};
    try {
        return db::guest_contact(db, order.guest_name);
    } catch (const db::DbError&) {
        return {};
    }
}

app::View cart_view(const std::string& table_name, const db::TableOrder& order, bool kds_enabled,
                    const db::GuestContact& contact) {
    const std::string& cur = order.currency_symbol;
    // An order id of zero or less means the table has no open order; the guest and server fields
    // below are blanked by this flag.
    const bool has_order = order.order_id > 0;
    app::View v;
    v.set("table_name", table_name);
    v.set("has_order", has_order);
    v.set("order_id", std::to_string(order.order_id));
    v.set("status", order.status);
    // Only "kitchen" gets its own badge; every other status, including an empty one, is drawn as
    // ready.
    v.set("status_class", order.status == "kitchen" ? "badge kitchen" : "badge ready");
    v.set("total_text", cur + order.total_display);
    // Written right after the tag's last attribute: " disabled" or nothing.
    v.set("disabled", order.lines.empty() ? " disabled" : "");
    v.set("note", order.note);
    v.set("guest", order.guest_name);
    // What the details dialog opens with: this order's own values, never the last table's.
    v.set("discount_percent", discount_percent_text(order));
    // A zero tip opens the dialog with a blank field instead of a formatted zero.
    v.set("tip_amount", order.tip_cents > 0 ? order.tip_display : std::string());
    v.set("guest_phone", has_order ? contact.phone : std::string());
    v.set("guest_address", has_order ? contact.address : std::string());
    v.set("has_note", !order.note.empty());
    // Counts lines, not portions: one line of three and one line of two read "Items (2)".
    v.set("items_label", "Items (" + std::to_string(order.lines.size()) + ")");
    v.set("server_name", has_order ? order.server_name : std::string());
    v.set("has_guest", has_order && !order.guest_name.empty());
    v.set("subtotal_text", cur + order.subtotal_display);
    v.set("empty", order.lines.empty());
    v.set("has_discount", order.discount_cents > 0);
    // Set even with no discount; has_discount tells whether there is one to show, as has_tip and
    // has_paid do for their amounts.
    v.set("discount_text", "-" + cur + order.discount_display);
    v.set("tax_label", "Tax (" + std::to_string(order.tax_rate_percent) + "%)");
    v.set("tax_text", cur + order.tax_display);
    v.set("has_tip", order.tip_cents > 0);
    v.set("tip_text", "+" + cur + order.tip_display);
    v.set("has_paid", order.paid_cents > 0);
    // What was taken is shown as it stands; the remaining line below is what is left.
    v.set("paid_text", cur + order.paid_display);
    v.set("remaining_text", cur + order.remaining_display);
    v.set("tax_rate", std::to_string(order.tax_rate_percent));
    v.set("kds_enabled", kds_enabled);
    v.set("remaining", order.remaining_display);
    v.set("total", order.total_display);

    app::View rows(app::View::type::list);
    for (const db::OrderLine& l : order.lines) {
        app::View r;
        r.set("id", std::to_string(l.id));
        r.set("name", l.name);
        r.set("qty", std::to_string(l.quantity));
        r.set("price", l.unit_price_display);
        r.set("price_text", cur + l.unit_price_display);
        r.set("total_text", cur + l.line_total_display);
        r.set("note", l.item_note);
        r.set("has_note", !l.item_note.empty());
        r.set("comp", l.is_comp ? "true" : "false");
        r.set("is_comp", l.is_comp);
        r.set("paid_qty", std::to_string(l.paid_qty));
        r.set("has_paid", l.paid_qty > 0);
        // Paid portions out of the line's quantity: one of three reads "1/3 ÖDENDİ".
        r.set("paid_label", std::to_string(l.paid_qty) + "/" + std::to_string(l.quantity) + " ÖDENDİ");
        r.set("opts", l.options_text);
        r.set("has_opts", !l.options_text.empty());
        // The change that takes the whole line off: a quantity of 3 gives "-3", which brings it to
        // zero.
        r.set("remove_delta", "-" + std::to_string(l.quantity));
        rows.push_back(r);
    }
    v.set("rows", rows);
    return v;
}

}  // namespace korvel::routes::pos
