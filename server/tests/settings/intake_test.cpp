// Control characters typed or sent into the server are dropped where they come in, whichever
// way they come: the settings and cash forms, the terminal's JSON, the tabs, the public order,
// a marketplace webhook and the cloud's configuration. Names lose line breaks and invisible
// characters too; notes keep their lines. Names beyond the bound are refused.
#include <functional>

#include <nlohmann/json.hpp>

#include "db/config_sync.hpp"
#include "settings/settings_venue.hpp"

namespace korvel::testing {
namespace {

using Intake = SettingsVenue;

// Every case sends through one entrance and then reads the stored text straight from the database,
// so what counts is what was kept, not what the answer said. All cases run in order against one
// venue and nothing is cleared between them. A new case therefore needs a query that finds only
// its own rows.
TEST_F(Intake, ControlCharactersAreDroppedAtEveryIntake) {
    // The orders below need an item that can be sold, so the lowest active one is made available
    // with stock -1. The key 'k' set here is the one the webhook case sends in its x-api-key
    // header.
    exec("UPDATE menu_items SET is_available = 1, stock_qty = -1 WHERE id = (SELECT MIN(id) FROM menu_items "
         "WHERE active = 1);"
         "UPDATE marketplace_integrations SET enabled = 1, api_key = 'k', webhook_secret = '' "
         "WHERE provider = 'getir';"
         "INSERT INTO tables_rooms (name, zone, seats) VALUES ('Giriş', 'Salon', 2);");
    // This is the item the update above made available. Its id is kept as text because it is
    // spliced into JSON bodies as a bare number.
    const std::string item = std::to_string(value("SELECT MIN(id) FROM menu_items WHERE active = 1"));
    const std::string table = std::to_string(value("SELECT id FROM tables_rooms WHERE name = 'Giriş'"));
    // Forms answer with a redirect and the JSON routes with a plain success, so anything below 400
    // passes. A redirect that carries an error would pass too; the comparison of the stored text
    // catches that.
    auto ok = [](const testsupport::HttpResponse& r) {
        EXPECT_LT(r.status, 400) << r.status << " " << r.body;
    };
    // The request is held in a function so that it is sent only when the loop reaches its case.
    // The query joins several columns with '|', which lets one expected string check them all.
    struct Case {
        std::string intake;
        std::function<void()> send;
        std::string query, stored;
    };
    // Only the control character itself goes, not the printable text after it: in the first case
    // %1B is dropped and "[31m" stays. %C2%9B is one character, U+009B, in two UTF-8 bytes, and
    // both bytes have to go, leaving "Ana".
    const Case cases[] = {
        {"menu item form",
         [&] { ok(form("/settings/menu/add", "name=Pide%1B%5B31m%07+%E2%80%8BK%C4%B1ymal%C4%B1&category=Ana%C2%9B&price=5")); },
         "SELECT name || '|' || category FROM menu_items WHERE price_cents = 500", "Pide[31m Kıymalı|Ana"},
        {"general form",
         [&] { ok(form("/settings/system", "venue_name=Kafe%00Mavi%7F&tax_rate_percent=8&currency_symbol=%E2%82%BA%1B"
                                           "&receipt_footer=Te%C5%9Fekk%C3%BCrler%0AYine+bekleriz%1B%40")); },
         "SELECT venue_name || '|' || currency_symbol || '|' || receipt_footer FROM pos_settings",
         "KafeMavi|₺|Teşekkürler\nYine bekleriz@"},
        {"staff form", [&] { ok(form("/settings/staff/add", "name=Ay%C5%9Fe%0D%0AKaya%1B&role=Waiter")); },
         "SELECT name FROM staff_members WHERE role = 'Waiter'", "Ayşe Kaya"},
        {"table form", [&] { ok(form("/settings/tables/add", "name=Masa%099&zone=Bah%C3%A7e%C2%85&seats=2")); },
         "SELECT name || '|' || zone FROM tables_rooms WHERE zone LIKE 'Bah%'", "Masa 9|Bahçe"},
        {"cash forms",
         [&] {
             // The register is opened first because the query joins the movement to its shift. In
             // the reason only the %1B goes, so "Bozuk%1Bp0" is kept as "Bozukp0".
             ok(form("/cash-register/open", "opened_by=Mert%07&opening_cash=100"));
             ok(form("/cash-register/movement", "kind=out&amount=5&reason=Bozuk%1Bp0+para"));
         },
         "SELECT s.opened_by || '|' || m.reason FROM shifts s JOIN cash_movements m ON m.shift_id = s.id",
         "Mert|Bozukp0 para"},
        {"terminal item",
         [&] { ok(json("/api/orders/" + table + "/items",
                       R"({"menu_item_id":)" + item + R"(,"delta":1,"item_note":"Az\npişmiş\u001b"})")); },
         "SELECT item_note FROM order_items WHERE order_id = (SELECT MAX(id) FROM orders)", "Az\npişmiş"},
        {"terminal order meta",
         [&] { ok(json("/api/orders/" + table + "/meta",
                       R"({"guest_name":"Ali\u0000\u200e Veli","note":"Kapı\r\nzili\u0007"})")); },
         "SELECT guest_name || '|' || note FROM orders WHERE id = (SELECT MAX(id) FROM orders)",
         "Ali Veli|Kapı\r\nzili"},
        {"tab customer",
         [&] { ok(json("/api/tabs/customers", R"({"name":"Zeynep\u001b[2J","phone":"0555\u0085"})")); },
         "SELECT name || '|' || phone FROM customers WHERE name LIKE 'Zeynep%'", "Zeynep[2J|0555"},
        {"public order",
         [&] {
             ok(testsupport::http_post_json(
                 server.base_url(), "/api/public/order",
                 R"({"order_type":"Delivery","customer_name":"Can\u0007","customer_phone":"05\u001b55",)"
                 R"("delivery_address":"Sokak\n1\u009b","note":"Zil\nçalmayın\u0000",)"
                 R"("items":[{"menu_item_id":)" + item + R"(,"quantity":1}]})",
                 {cookies("")}));
         },
         "SELECT customer_name || '|' || customer_phone || '|' || delivery_address || '|' || note "
         "FROM online_orders WHERE external_order_id IS NULL OR external_order_id = ''",
         "Can|0555|Sokak 1|Zil\nçalmayın"},
        {"marketplace webhook",
         [&] {
             // The id is cleaned before it is used twice, as external_order_id and inside the
             // note's prefix "[Getir Yemek #W1]". The item's name is stored within items_json,
             // hence json_extract in the query.
             ok(testsupport::http_post_json(
                 server.base_url(), "/api/webhooks/marketplace/getir",
                 R"({"id":"W1\u0007","client":{"name":"Deniz\u001b\u200b","phone":"1\u0007"},)"
                 R"("deliveryAddress":{"address":"Ev\u0085"},"clientNote":"Not\nbu\u0007",)"
                 R"("items":[{"name":"Su\u001b","count":1,"price":5}]})",
                 {{"x-api-key", "k"}}));
         },
         "SELECT external_order_id || '|' || customer_name || '|' || customer_phone || '|' || delivery_address "
         "|| '|' || note || '|' || json_extract(items_json, '$[0].name') FROM online_orders "
         "WHERE external_source = 'getir'",
         "W1|Deniz|1|Ev|[Getir Yemek #W1] Not\nbu|Su"},
        {"cloud configuration",
         [&] {
             // The forms above left changes for the cloud; the cloud's copy waits behind them.
             exec("DELETE FROM config_marks");
             db::apply_config_snapshot(
                 db, 999999,
                 nlohmann::json::parse(R"({"tables":[{"name":"Teras\u001b\u00079","zone":"Dış\u0085"}]})"));
         },
         "SELECT name || '|' || zone FROM tables_rooms WHERE name LIKE 'Teras%'", "Teras9|Dış"},
    };
    // A mismatch does not end the loop, so one run reports every entrance that fails, each under
    // its own name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intake);
        c.send();
        EXPECT_EQ(text(c.query), c.stored);
    }

    // Names past the bound are refused with words, not stored cut or whole.
    const std::string long_name(201, 'x');
    // 201 ASCII letters are one past the bound of 200, whether it counts bytes or characters.
    auto r = json("/api/tabs/customers", R"({"name":")" + long_name + R"("})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"message":"Müşteri adı ve telefonu en fazla 200 karakter olabilir.","ok":false})");
    // The rest of the order is complete, so the name is the reason for the refusal. This route
    // answers with an "error" field, where the tab route has "message" and "ok".
    r = testsupport::http_post_json(server.base_url(), "/api/public/order",
                                    R"({"order_type":"Pickup","customer_name":")" + long_name +
                                        R"(","customer_phone":"1","items":[{"menu_item_id":)" + item +
                                        R"(,"quantity":1}]})",
                                    {cookies("")});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"Customer name and phone may hold at most 200 characters."})");
    // Neither count can be negative, so a sum of 0 means that neither table holds such a name.
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers WHERE length(name) > 200") +
                  value("SELECT COUNT(*) FROM online_orders WHERE length(customer_name) > 200"),
              0);
}

}  // namespace
}  // namespace korvel::testing
