// GET /order: the venue's own storefront page, where guests order without an account.
#include <memory>
#include <vector>
#include <stdexcept>

#include "accounts/registry.hpp"
#include "app/extract.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "db/menu.hpp"
#include "db/settings.hpp"

namespace korvel::routes::online {

namespace {

using kainjow::mustache::data;

// The menu part of the page: the categories of the available items and their rendered cards.
// A big menu's cards cost more to render than the rest of the page, so they are kept with the
// menu cache's snapshot until the menu (or the currency symbol they show) changes.
struct CardsRegion {
    std::vector<std::string> categories;  // in menu order
    std::string cards_html;
};

CardsRegion build_cards(const std::vector<db::MenuItem>& menu, const std::string& currency) {
    CardsRegion r;
    data cards{data::type::list};
    for (const db::MenuItem& m : menu) {
        if (!m.is_available) continue;
        db::add_menu_category(r.categories, m.category);
        data card;
        card.set("id", std::to_string(m.id));
        card.set("name", m.name);
        card.set("category", m.category);
        card.set("price_cents", std::to_string(m.price_cents));
        card.set("price_display", m.price_display);
        card.set("has_options", m.has_options ? "true" : "false");
        card.set("sub_line", m.has_options ? "Customizable options available"
                                           : "Prepared fresh to order");
        card.set("options_json", m.options_json);
        // The first character of the name, whole even when it is not ASCII.
        std::string initial = "M";
        if (!m.name.empty()) {
            std::size_t len = 1;
            while (len < m.name.size() && (static_cast<unsigned char>(m.name[len]) & 0xC0) == 0x80)
                ++len;
            initial = m.name.substr(0, len);
        }
        card.set("initial", initial);
        cards.push_back(card);
    }
    app::View v;
    v.set("cards", std::move(cards));
    v.set("currency", currency);
    app::Rendered html = app::render_template("partials/public_order_cards", v);
    if (!html) throw std::runtime_error("Template error: " + html.error);
    r.cards_html = std::move(html.html);
    return r;
}

}  // namespace

http::Response public_order_page(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    db::Db db = accounts::request_db(*state, req);
    db::PosSettings settings;
    try {
        settings = db::load_settings(db);
    } catch (const db::DbError& e) {
        return http::Response::text(500, e.what());
    }
    // An unreadable menu shows an empty one.
    std::shared_ptr<const db::MenuSnapshot> menu;
    try {
        menu = db::load_menu_snapshot(db);
    } catch (const db::DbError&) {
    }
    std::shared_ptr<const CardsRegion> region =
        menu ? menu->view<CardsRegion>("public_order", settings.currency_symbol,
                                       [&] { return build_cards(menu->items, settings.currency_symbol); })
             : std::make_shared<const CardsRegion>(build_cards({}, settings.currency_symbol));

    data category_list{data::type::list};
    for (const std::string& c : region->categories) category_list.push_back(data("name", c));

    app::View v;
    v.set("page_title", settings.venue_name + " • Online Order");
    v.set("venue_name", settings.venue_name);
    v.set("currency", settings.currency_symbol);
    v.set("tax_rate", std::to_string(settings.tax_rate_percent));
    v.set("item_count", std::to_string(menu ? menu->items.size() : 0));
    v.set("categories", category_list);
    v.set("cards_html", region->cards_html);
    return app::render_page("public_order", v);
}

}  // namespace korvel::routes::online
