// The own parts of the kitchen display and online orders pages, rendered from the database.
#include "app/render.hpp"
#include "online_venue.hpp"
#include "routes/kds/page.hpp"
#include "routes/online/terminal_view.hpp"

namespace korvel::online_test {
namespace {

// Builds the view data and renders the partial templates in the test itself, without an HTTP
// request; the running server only lends its state, its database and a business cookie.
class PageParts : public OnlineVenue {
protected:
    // Signed out means a request with no Cookie header at all.
    http::Request request(bool signed_in) {
        http::Request req;
        if (signed_in) {
            auto [name, value] = server->business_cookie("demo-restoran");
            req.headers.push_back({"Cookie", name + "=" + value});
        }
        return req;
    }
    std::string board(const std::string& station, bool signed_in = true) {
        auto r = app::render_template(
            "partials/kds_board",
            routes::kds::kds_board_view(server->state(), request(signed_in), db, station));
        // A failed render is reported with the template's error but does not stop the test; the
        // checks that follow then run on whatever html came back.
        EXPECT_TRUE(r) << r.error;
        return r.html;
    }
    std::string terminal() {
        auto r = app::render_template(
            "partials/online_terminal",
            routes::online::online_terminal_view(server->state(), request(true), db));
        EXPECT_TRUE(r) << r.error;
        return r.html;
    }
    static bool has(const std::string& html, const std::string& part) {
        return html.find(part) != std::string::npos;
    }
};

TEST_F(PageParts, KitchenBoardFiltersByStation) {
    // The fixture does not empty kitchen_stations, so this does. Çay carries "BAR" while the
    // station is named "Bar", and only order 71 has a line for it.
    exec("DELETE FROM kitchen_stations; INSERT INTO kitchen_stations (name) VALUES ('Bar'), ('Kitchen');"
         "INSERT INTO tables_rooms (id, name, zone, seats) VALUES (900, 'Bahçe <2>', 'Hall', 4);"
         "INSERT INTO menu_items (id, name, category, price_cents, station) VALUES "
         "  (1, 'Çay', 'İçecek', 1500, 'BAR'), (2, 'Köfte', 'Ana', 12000, 'Kitchen');"
         "INSERT INTO orders (id, table_id, status, server_name, note, created_at, updated_at) VALUES "
         "  (71, 900, 'kitchen', 'Mert', 'Acele', '', '2026-01-05T09:00:00Z'),"
         "  (72, 900, 'kitchen', 'Ece', '', '', '2026-01-05T09:05:00Z');"
         "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, quantity, item_note) VALUES "
         "  (71, 1, 'Çay', 1500, 2, 'şekersiz'), (71, 2, 'Köfte', 12000, 1, ''), (72, 2, 'Köfte', 12000, 3, '');");

    std::string all = board("all");
    EXPECT_TRUE(has(all, "<span>2 Active</span>"));
    EXPECT_TRUE(has(all, "class=\"kds-tab active\" href=\"/kds\">All Stations"));
    EXPECT_TRUE(has(all, "<h2>Bahçe &lt;2&gt;</h2>"));
    EXPECT_TRUE(has(all, "Note: Acele"));
    EXPECT_TRUE(has(all, "Note: şekersiz"));
    EXPECT_TRUE(has(all, "action=\"/kds/72/ready\""));
    // Order 71 was updated at 09:00 and order 72 at 09:05; created_at is empty in both.
    EXPECT_LT(all.find("#71"), all.find("#72"));  // longest waiting first

    // Order 72 has only a Kitchen line, so under this filter it loses its last line and leaves the
    // board, and the count drops from 2 to 1.
    std::string bar = board("bar");
    EXPECT_TRUE(has(bar, "<span>1 Active</span>"));
    EXPECT_TRUE(has(bar, "2 × Çay"));
    // Order 71 stays on the board but without its own Köfte line.
    EXPECT_FALSE(has(bar, "Köfte"));
    EXPECT_FALSE(has(bar, "kds-tab active"));  // the tab compares exactly
    EXPECT_TRUE(has(board("Bar"), "class=\"kds-tab active\" href=\"/kds?station=Bar\">Bar"));

    // No line belongs to this station, so no ticket remains and the board shows its empty message
    // instead of failing on the unknown name.
    std::string none = board("Pastry");
    EXPECT_TRUE(has(none, "No Active Kitchen Tickets"));
    EXPECT_TRUE(has(none, "<span>0 Active</span>"));

    // The closing quote is left out on purpose of the match, so the check holds with or without a
    // lan parameter after the address.
    EXPECT_TRUE(has(all, "id=\"remote-kds-link\" type=\"text\" readonly value=\"https://order.korvel.app/demo-restoran/kds"));
    EXPECT_FALSE(has(board("all", false), "remote-kds-link\" type"));
}

TEST_F(PageParts, TerminalEmbedsOrdersSafelyAndPresetsTheStorefront) {
    // The name would end the page's script block if it were written out as it is.
    insert("INSERT INTO online_orders (order_type, customer_name, customer_phone, status, items_json, "
        "created_at, updated_at) VALUES ('Delivery', ?1, '0555', 'cancelled', '[]', 'c', 'u')",
        std::string("</script><b>x"));
    exec("UPDATE pos_settings SET storefront_eta_min = 25, storefront_min_order_cents = 15050, "
         "storefront_allow_delivery = 0, storefront_allow_pickup = 0, storefront_enabled = 0, "
         "storefront_banner_note = 'Bedava \"çay\"'");
    std::string html = terminal();
    EXPECT_TRUE(has(html, R"("customer_name":"\u003c/script\u003e\u003cb\u003ex")")) << html.substr(html.find("var orders"), 300);
    EXPECT_FALSE(has(html, "</script><b>"));
    // The stored items_json text is embedded as an array, not as a quoted string.
    EXPECT_TRUE(has(html, R"("items":[],"created_at":"c"})"));
    EXPECT_TRUE(has(html, "var storefrontLink = \"/order\";"));
    EXPECT_FALSE(has(html, "Storefront (demo-restoran)"));
    for (const char* eta : {"20", "30", "45", "60"})  // 25 matches no option
        EXPECT_FALSE(has(html, std::string("\" selected>") + eta + " dk")) << eta;
    // 15050 cents are shown as a decimal amount, 150.50.
    EXPECT_TRUE(has(html, "value=\"150.50\""));
    EXPECT_TRUE(has(html, "<option value=\"closed\" selected>Kapalı"));
    EXPECT_FALSE(has(html, "value=\"both\" selected"));
    EXPECT_TRUE(has(html, "value=\"Bedava &quot;çay&quot;\""));

    // The script's currency is a JSON string: a backslash or markup in it cannot end the string
    // or the script; the labels show it HTML-escaped.
    exec("UPDATE pos_settings SET currency_symbol = 'R$\\\"</script>&' WHERE id = 1");
    // The first render may have filled the settings cache, so it is dropped before the new
    // currency is rendered.
    db::invalidate_settings_cache(db);
    html = terminal();
    EXPECT_TRUE(has(html, R"(var currency = "R$\\\"\u003c/script\u003e\u0026";)")) << html.substr(html.find("var currency"), 80);
    EXPECT_TRUE(has(html, "Min. Sepet (R$\\&quot;&lt;/script&gt;&amp;)"));
    exec("UPDATE pos_settings SET currency_symbol = '₺' WHERE id = 1");
    db::invalidate_settings_cache(db);

    // Nothing has been rendered since the cache was last dropped, so this update is seen without
    // dropping it again.
    exec("UPDATE pos_settings SET storefront_eta_min = 45, storefront_allow_delivery = 1");
    html = terminal();
    EXPECT_TRUE(has(html, "<option value=\"45\" selected>45 dk"));
    // storefront_enabled is still 0 here, yet delivery is preset: the choice follows the delivery
    // and pickup switches, and "closed" above came from both being off.
    EXPECT_TRUE(has(html, "value=\"delivery\" selected"));
    // These settings are not reset by the fixture's constructor, so the test puts them back for
    // those that follow.
    exec("UPDATE pos_settings SET storefront_eta_min = 30, storefront_min_order_cents = 0, "
         "storefront_allow_pickup = 1, storefront_enabled = 1, storefront_banner_note = ''");
}

}  // namespace
}  // namespace korvel::online_test
