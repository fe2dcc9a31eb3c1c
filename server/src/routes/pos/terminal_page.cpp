// GET /terminal: the table-service screen, drawn once per visit; its script then works
// against the order endpoints and reloads the floor and the cart from their fragments.
#include <memory>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/page_frame.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "db/floor.hpp"
#include "db/menu.hpp"
#include "db/orders.hpp"
#include "db/reference.hpp"
#include "db/settings.hpp"
#include "records/form.hpp"
#include "records/json_write.hpp"
#include "routes/pos/floor_views.hpp"
#include "routes/pos/pages.hpp"
#include "util/turkish_text.hpp"

namespace korvel::routes::pos {

namespace {

// GET /terminal?table=N: the table whose order is opened at load.
struct TerminalQuery {
    std::optional<std::int64_t> table;

    static constexpr std::string_view record_name = "TerminalQuery";
    static auto fields() { return std::tuple{records::field("table", &TerminalQuery::table)}; }
};

template <class T, class F>
std::vector<T> or_empty(F&& read) {
    try {
        return read();
    } catch (const db::DbError&) {
        return {};
    }
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Cash and Card have their own buttons in the checkout; every other active method goes into
// the "Other" dialog. A method that is missing from the list counts as shown.
void add_payment_methods(app::View& v, const db::Db& db) {
    bool show_cash = true, show_card = true;
    app::View others(app::View::type::list);
    try {
        bool cash_seen = false, card_seen = false;
        for (const db::PaymentMethod& m : db::list_payment_methods(db)) {
            if (ascii_iequals(m.name, "cash")) {
                if (!cash_seen) show_cash = m.active;
                cash_seen = true;
            } else if (ascii_iequals(m.name, "card")) {
                if (!card_seen) show_card = m.active;
                card_seen = true;
            } else if (m.active) {
                app::View o;
                o.set("name", m.name);
                others.push_back(o);
            }
        }
    } catch (const db::DbError&) {
        show_cash = show_card = true;
        others = app::View(app::View::type::list);
    }
    v.set("show_cash", show_cash);
    v.set("show_card", show_card);
    v.set("has_other_methods", !others.is_empty_list());
    v.set("other_methods", others);
}

// `category` is the name of the item's category tab.
app::View menu_button(const db::MenuItem& m, const std::string& category) {
    const bool sold_out = !m.is_available || m.stock_qty == 0;
    const bool low = !sold_out && m.stock_qty >= 1 && m.stock_qty <= 5;
    app::View b;
    b.set("id", std::to_string(m.id));
    b.set("name", m.name);
    b.set("price_cents", std::to_string(m.price_cents));
    b.set("category", category);
    b.set("has_options", m.has_options ? "true" : "false");
    b.set("options_json", m.options_json);
    b.set("unavailable", !m.is_available);
    b.set("has_image", !m.image_path.empty());
    b.set("image", m.image_path);
    b.set("sold_out", sold_out);
    b.set("low_stock", low);
    b.set("stock", std::to_string(m.stock_qty));
    b.set("options_tag", !sold_out && !low && m.has_options);
    b.set("price", m.price_display);
    return b;
}

template <class Names>
app::View name_list(const Names& names, std::string_view first_class = {},
                    std::string_view other_class = {}) {
    app::View list(app::View::type::list);
    bool first = true;
    for (const std::string& n : names) {
        app::View e;
        e.set("name", n);
        e.set("class", std::string(first ? first_class : other_class));
        list.push_back(e);
        first = false;
    }
    return list;
}

// The menu part of the page: the category names, the rendered buttons of the menu's first
// items and, for a bigger menu, the rest as compact data from which the page script draws the
// buttons of what is on screen. Drawing every button of a menu of thousands cost the server a
// second after each menu change and the browser a second to load and a frame per keystroke.
// Kept with the menu cache's snapshot until the menu changes.
struct MenuRegion {
    std::vector<std::string> categories;  // in menu order
    std::string buttons_html;
    std::string data_json;  // empty when every button is rendered
};

// Buttons drawn by the server: more than a large screen holds at the smallest button size, so
// the first screen of the whole menu shows before the page script runs. A menu of at most this
// many items is drawn whole and needs no data.
constexpr std::size_t kMenuRendered = 240;

// One item of the menu data: [id, name, price cents, category tab index, available (0/1), stock,
// image path, option groups]. Groups: [id, title, required (0/1), max select, options]; options:
// [id, name, extra price cents]. The script rebuilds the same button and option JSON from it.
void append_menu_row(std::string& out, const db::MenuItem& m, std::size_t category) {
    fmt::format_to(std::back_inserter(out), "[{},", m.id);
    records::append_json_string(out, m.name);
    fmt::format_to(std::back_inserter(out), ",{},{},{},{},", m.price_cents, category,
                   m.is_available ? 1 : 0, m.stock_qty);
    records::append_json_string(out, m.image_path);
    out += ",[";
    bool first_group = true;
    for (const auto& g : m.option_groups) {
        if (!first_group) out += ',';
        first_group = false;
        fmt::format_to(std::back_inserter(out), "[{},", g.id);
        records::append_json_string(out, g.title);
        fmt::format_to(std::back_inserter(out), ",{},{},[", g.is_required ? 1 : 0, g.max_select);
        bool first_option = true;
        for (const auto& o : g.items) {
            if (!first_option) out += ',';
            first_option = false;
            fmt::format_to(std::back_inserter(out), "[{},", o.id);
            records::append_json_string(out, o.name);
            fmt::format_to(std::back_inserter(out), ",{}]", o.extra_price_cents);
        }
        out += "]]";
    }
    out += "]]";
}

MenuRegion build_menu_region(const std::vector<db::MenuItem>& menu) {
    MenuRegion r;
    app::View buttons(app::View::type::list);
    std::string rows;
    // One tab per category as staff read it: "içecekler" typed for one item and "İçecekler" for
    // another are one tab, named as it was first written, and its filter finds both.
    std::unordered_map<std::string, std::size_t> tab_of;  // folded name -> index in categories
    std::size_t n = 0;
    for (const auto& m : menu) {
        auto [at, added] = tab_of.try_emplace(util::turkish_fold(m.category), r.categories.size());
        if (added) r.categories.push_back(m.category);
        if (n++ < kMenuRendered) {
            buttons.push_back(menu_button(m, r.categories[at->second]));
            continue;
        }
        if (!rows.empty()) rows += ',';
        append_menu_row(rows, m, at->second);
    }
    app::View v;
    v.set("menu", std::move(buttons));
    app::Rendered html = app::render_template("partials/terminal_menu", v);
    if (!html) throw std::runtime_error("Template error: " + html.error);
    r.buttons_html = std::move(html.html);
    if (n > kMenuRendered) {
        std::string data = fmt::format("{{\"rendered\":{},\"categories\":[", kMenuRendered);
        for (std::size_t i = 0; i < r.categories.size(); ++i) {
            if (i > 0) data += ',';
            records::append_json_string(data, r.categories[i]);
        }
        data += "],\"items\":[";
        data += rows;
        data += "]}";
        r.data_json = records::script_safe_json(data);
    }
    return r;
}

// An unreadable menu draws an empty one, as before.
std::shared_ptr<const MenuRegion> menu_region(const db::Db& db) {
    std::shared_ptr<const db::MenuSnapshot> menu;
    try {
        menu = db::load_menu_snapshot(db);
    } catch (const db::DbError&) {
        return std::make_shared<const MenuRegion>(build_menu_region({}));
    }
    return menu->view<MenuRegion>("terminal", "", [&] { return build_menu_region(menu->items); });
}

}  // namespace

http::Response index(http::Request& req) {
    auto query = app::extract_query<TerminalQuery>(req);
    if (!query) return query.failure;
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    const accounts::StaffSession session = accounts::staff_session(*state, req);
    if (!session.can_pos) return http::Response::see_other(accounts::home_path(session));
    db::Db db = accounts::request_db(*state, req);

    const std::vector<db::FloorTable> floor =
        or_empty<db::FloorTable>([&] { return db::list_floor_tables(db); });
    const db::PosSettings settings = db::load_settings(db);
    const std::vector<db::FloorTable> custom = db::custom_tables(floor);
    const std::vector<db::FloorTable> regular = db::regular_tables(floor);
    const std::shared_ptr<const MenuRegion> menu = menu_region(db);

    // A table named in the address opens its order; otherwise the floor shows with the first
    // table's cart ready behind it.
    std::string table_name = "Table 1";
    std::int64_t table_id = 1;
    std::string pos_view = "tables";
    const db::FloorTable* chosen = nullptr;
    if (query->table)
        for (const auto& t : floor)
            if (t.id == *query->table) chosen = &t;
    if (chosen) {
        pos_view = "order";
    } else if (!regular.empty()) {
        chosen = &regular.front();
    } else if (!custom.empty()) {
        chosen = &custom.front();
    }
    if (chosen) {
        table_name = chosen->name;
        table_id = chosen->id;
    }
    const db::TableOrder order = db::load_table_order(db, table_id);

    std::set<std::string> zones;
    for (const auto& t : regular) zones.insert(t.zone);

    app::View v;
    v.set("pos_view", pos_view);
    v.set("cart", cart_view(table_name, order, settings.kds_enabled, cart_guest_contact(db, order)));
    v.set("floor", floor_view(custom, regular, settings.custom_section_enabled, table_id));
    v.set("has_zones", !zones.empty());
    v.set("zones", name_list(zones, "tab-btn tables-zone-btn active", "tab-btn tables-zone-btn"));
    v.set("categories", name_list(menu->categories));
    v.set("menu_buttons", menu->buttons_html);
    v.set("has_menu_data", !menu->data_json.empty());
    v.set("menu_data", menu->data_json);

    std::int64_t qty = 0;
    for (const auto& l : order.lines) qty += l.quantity;
    v.set("mobile_cart_label",
          qty > 0 ? "Sepeti Gör (" + std::to_string(qty) + " ürün)" : std::string("Sepeti Gör (Boş)"));
    v.set("mobile_cart_total", order.currency_symbol + order.total_display);

    app::View splits(app::View::type::list);
    for (int n = 2; n <= 20; ++n) {
        app::View s;
        s.set("n", std::to_string(n));
        splits.push_back(s);
    }
    v.set("splits", splits);
    add_payment_methods(v, db);

    app::View targets(app::View::type::list);
    for (const auto& t : regular) {
        app::View o;
        o.set("id", std::to_string(t.id));
        o.set("occupied", t.occupied ? "true" : "false");
        o.set("label", t.name + " (" + t.zone + ") — " +
                           (t.occupied ? "MERGE into Occupied (" + t.total_display + ")"
                                       : std::string("TRANSFER to Available")));
        targets.push_back(o);
    }
    v.set("transfer_targets", targets);

    app::add_frame(v, app::load_frame(*state, req, session, db),
                   {"Korvel - Terminal", "pos", table_id, true});
    return app::render_page("terminal", v);
}

}  // namespace korvel::routes::pos
