// GET /order: the venue's own storefront page, where guests order without an account.
#include <set>

#include "accounts/registry.hpp"
#include "app/extract.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "db/menu.hpp"
#include "db/settings.hpp"

namespace korvel::routes::online {

http::Response public_order_page(http::Request& req) {
    using kainjow::mustache::data;
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    db::Db db = accounts::request_db(*state, req);
    db::PosSettings settings;
    try {
        settings = db::load_settings(db);
    } catch (const db::DbError& e) {
        return http::Response::text(500, e.what());
    }
    std::vector<db::MenuItem> menu;
    try {
        menu = db::load_menu(db);
    } catch (const db::DbError&) {
    }

    std::set<std::string> categories;  // ascending byte order
    data cards{data::type::list};
    for (const db::MenuItem& m : menu) {
        if (!m.is_available) continue;
        categories.insert(m.category);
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
    data category_list{data::type::list};
    for (const std::string& c : categories) category_list.push_back(data("name", c));

    app::View v;
    v.set("page_title", settings.venue_name + " • Online Order");
    v.set("venue_name", settings.venue_name);
    v.set("currency", settings.currency_symbol);
    v.set("tax_rate", std::to_string(settings.tax_rate_percent));
    v.set("item_count", std::to_string(menu.size()));
    v.set("categories", category_list);
    v.set("cards", cards);
    return app::render_page("public_order", v);
}

}  // namespace korvel::routes::online
