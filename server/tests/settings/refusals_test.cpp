// Every settings form that refuses a value, or stores another one in its place, sends the
// manager back to its tab with the reason in the page's language, and the tab shows it; no
// form answers a bare 400 page for a value typed into it.
#include "settings/settings_venue.hpp"

namespace korvel::testing {
namespace {

using SettingsRefusals = SettingsVenue;

// Runs one table of bad form posts twice against the same server and database, first in Turkish,
// then in English. A row passes through three checks in order: the redirect must match exactly, a
// query on the database must give 0, and the page behind the redirect must show the reason.
// Nothing is cleaned up between rows or passes, so whatever one post stores is still there for
// later queries. A new row therefore needs a query that stays 0 when its post is repeated and when
// the other rows have run.
TEST_F(SettingsRefusals, EachFormSaysWhyInThePagesLanguage) {
    // The id is kept as text because the table below splices it into paths, form bodies and
    // expected addresses. The price of 900 also keeps this item out of the blank-name row's query,
    // which looks for price_cents = 500.
    const std::string item =
        std::to_string(insert("INSERT INTO menu_items (name, category, price_cents) VALUES ('Pide', 'Ana', 900)"));
    // The group hangs on the item above, so the item must be inserted first; stoll turns its id
    // back into a number for the ?1 binding.
    const std::string group = std::to_string(
        insert("INSERT INTO menu_option_groups (menu_item_id, title) VALUES (?1, 'Boy')", std::int64_t{std::stoll(item)}));
    // One character over the limit of 200 that the expected message names.
    const std::string long_name(201, 'a');
    struct Case {
        // `tab` is the address without its reason, since with_reason adds the `err` parameter in
        // the loop. `tr` and `en` are compared as whole texts, including the value they quote.
        std::string target, body, tab, tr, en;
        std::string stored;  // a query whose answer must be 0 (nothing stored) or the value kept
    };
    // Bodies are form-encoded: `+` is a space, so `name=+` tests a name that is blank but not
    // missing, and `12%2C50` arrives as 12,50. Refusals are checked by counting rows that must not
    // exist, replacements by counting rows that differ from the replacement: max_select=-5 stores
    // a 'Sos' group with 1 in both passes, and `max_select <> 1` still counts 0. The system rows
    // send a good venue_name beside the bad field, so finding no 'Kafe' shows that the whole form
    // was held back. Queries without a narrow filter, such as the one on printers, also need the
    // seeded data to hold no match.
    const Case cases[] = {
        {"/settings/system", "venue_name=Kafe&tax_rate_percent=12%2C50&currency_symbol=TL&receipt_footer=x",
         "/settings?tab=general", "KDV oranı tam sayı olmalı (örneğin 12); “12,50” kaydedilmedi.",
         "The tax rate must be a whole number (for example 12); “12,50” was not saved.",
         "SELECT COUNT(*) FROM pos_settings WHERE venue_name = 'Kafe'"},
        {"/settings/system", "venue_name=Kafe&tax_rate_percent=8&currency_symbol=TL&receipt_footer=x"
         "&happy_hour_end=5+pm", "/settings?tab=general",
         "Happy hour bitişi SS:DD biçiminde bir saat olmalı (örneğin 14:00); “5 pm” kaydedilmedi.",
         "The happy hour end must be a time as HH:MM (for example 14:00); “5 pm” was not saved.",
         "SELECT COUNT(*) FROM pos_settings WHERE venue_name = 'Kafe'"},
        {"/settings/happy-hour", "happy_hour_start=25%3A00", "/settings?tab=general&sub=moduller",
         "Happy hour başlangıcı SS:DD biçiminde bir saat olmalı (örneğin 14:00); “25:00” kaydedilmedi.",
         "The happy hour start must be a time as HH:MM (for example 14:00); “25:00” was not saved.",
         "SELECT COUNT(*) FROM pos_settings WHERE happy_hour_start = '25:00'"},
        {"/settings/happy-hour", "happy_hour_percent=-5", "/settings?tab=general&sub=moduller",
         "Happy hour indirimi 1 ile 90 arasında olmalı; -5 yerine 1 kaydedildi.",
         "The happy hour discount must be between 1 and 90; 1 was saved in place of -5.",
         "SELECT COUNT(*) FROM pos_settings WHERE happy_hour_percent <> 1"},
        {"/settings/menu/add", "name=Tost&category=D&price=-5", "/settings?tab=menu",
         "Fiyat sıfırdan büyük olmalı; “-5” kaydedilmedi.", "The price must be more than zero; “-5” was not saved.",
         "SELECT COUNT(*) FROM menu_items WHERE name = 'Tost'"},
        {"/settings/menu/add", "name=Tost&category=D&price=nan", "/settings?tab=menu",
         "Fiyat geçerli bir tutar değil; “nan” kaydedilmedi.", "The price is not a valid amount; “nan” was not saved.",
         "SELECT COUNT(*) FROM menu_items WHERE name = 'Tost'"},
        {"/settings/menu/add", "name=Tost&category=D&price=1e20", "/settings?tab=menu",
         "Fiyat geçerli bir tutar değil; “1e+20” kaydedilmedi.",
         "The price is not a valid amount; “1e+20” was not saved.",
         "SELECT COUNT(*) FROM menu_items WHERE name = 'Tost'"},
        {"/settings/menu/add", "name=+&category=D&price=5", "/settings?tab=menu", "Ürün adı boş olamaz.",
         "The item name cannot be empty.", "SELECT COUNT(*) FROM menu_items WHERE price_cents = 500"},
        {"/settings/menu/" + item + "/stock", "stock_qty=5%2C5", "/settings?tab=menu",
         "Stok tam sayı olmalı (örneğin 12); “5,5” kaydedilmedi.",
         "The stock must be a whole number (for example 12); “5,5” was not saved.",
         "SELECT COUNT(*) FROM menu_items WHERE stock_qty <> -1"},
        {"/settings/options/group", "menu_item_id=" + item + "&title=Sos&max_select=-5",
         "/settings?tab=menu&item=" + item + "&open_options=1",
         "En fazla seçim en az 1 olmalı; -5 yerine 1 kaydedildi.",
         "The maximum choice must be at least 1; 1 was saved in place of -5.",
         "SELECT COUNT(*) FROM menu_option_groups WHERE title = 'Sos' AND max_select <> 1"},
        {"/settings/options/group", "menu_item_id=" + item + "&title=Sos&max_select=iki",
         "/settings?tab=menu&open_options=1", "En fazla seçim tam sayı olmalı (örneğin 12); “iki” kaydedilmedi.",
         "The maximum choice must be a whole number (for example 12); “iki” was not saved.",
         "SELECT COUNT(*) FROM menu_option_groups WHERE title = 'Sos' AND max_select <> 1"},
        {"/settings/options/item?menu_item_id=" + item, "group_id=" + group + "&name=Acı&extra_price=-5",
         "/settings?tab=menu&item=" + item + "&open_options=1",
         "Ek fiyat sıfırdan küçük olamaz; -5 yerine 0 kaydedildi.",
         "The extra price cannot be below zero; 0 was saved in place of -5.",
         "SELECT COUNT(*) FROM menu_option_items WHERE name = 'Acı' AND extra_price_cents <> 0"},
        {"/settings/payments/add", "name=+", "/settings?tab=payments", "Ödeme yöntemi adı boş olamaz.",
         "The payment method name cannot be empty.", "SELECT COUNT(*) FROM payment_methods WHERE name = ''"},
        {"/settings/printers/add", "name=&role=Bar&paper_width=80mm", "/settings?tab=printers",
         "Yazıcı adı boş olamaz.", "The printer name cannot be empty.", "SELECT COUNT(*) FROM printers"},
        {"/settings/printers/add", "name=Bar&role=Bar&paper_width=-5", "/settings?tab=printers",
         "Kağıt genişliği 58mm, 80mm veya A4 olmalı; “-5” kaydedilmedi.",
         "The paper width must be 58mm, 80mm or A4; “-5” was not saved.", "SELECT COUNT(*) FROM printers"},
        {"/settings/stations/add", "name=+", "/settings?tab=menu&open_stations=1", "İstasyon adı boş olamaz.",
         "The station name cannot be empty.", "SELECT COUNT(*) FROM kitchen_stations WHERE trim(name) = ''"},
        {"/settings/staff/add", "name=+&role=Waiter", "/settings?tab=staff", "Personel adı boş olamaz.",
         "The staff name cannot be empty.", "SELECT COUNT(*) FROM staff_members WHERE trim(name) = ''"},
        {"/settings/tables/add", "name=+&zone=Salon&seats=2", "/settings?tab=tables", "Masa adı boş olamaz.",
         "The table name cannot be empty.", "SELECT COUNT(*) FROM tables_rooms WHERE zone = 'Salon'"},
        {"/settings/tables/add", "name=" + long_name + "&zone=Salon&seats=2", "/settings?tab=tables",
         "Masa adı en fazla 200 karakter olabilir.", "The table name can hold at most 200 characters.",
         "SELECT COUNT(*) FROM tables_rooms WHERE zone = 'Salon'"},
        {"/settings/tables/add", "name=Masa+1&zone=Salon&seats=4%2C5", "/settings?tab=tables",
         "Kişi sayısı tam sayı olmalı (örneğin 12); “4,5” kaydedilmedi.",
         "The seat count must be a whole number (for example 12); “4,5” was not saved.",
         "SELECT COUNT(*) FROM tables_rooms WHERE zone = 'Salon'"},
    };
    // Turkish runs first because it needs no language cookie.
    for (const bool english : {false, true}) {
        // An empty staff name gives the business cookie alone. The pair is a header name and its
        // value, so `second` is the cookie text that the language is appended to.
        auto c = cookies("");
        if (english) c.second += "; korvel_lang=en";
        for (const Case& k : cases) {
            // The rows share the assertions below, so this trace is what tells which post and
            // language failed.
            SCOPED_TRACE(k.target + " " + k.body + (english ? " (en)" : ""));
            const std::string& why = english ? k.en : k.tr;
            auto r = testsupport::http_post_form(server.base_url(), k.target, k.body, {c});
            // A wrong status, address or body ends the whole test here, because the page fetched
            // below comes from this Location. The tab may already have a query:
            // `/settings?tab=menu` gets `&err=` and the percent-encoded reason.
            ASSERT_TRUE(redirected(r, with_reason(k.tab, why)));
            // Asked after the redirect has arrived, so the post has been answered by the time the
            // database is read.
            EXPECT_EQ(value(k.stored), 0);
            // Follows the redirect by hand with the same cookies; without them the page would lose
            // the sign-in and, in the second pass, the English language.
            auto page = testsupport::http_get(server.base_url(), r.header("Location").value_or(""), {c});
            // The reason is searched for as plain text inside the alert element. That works
            // because the messages use curly quotes and hold no character that HTML escaping would
            // change; a message with `&`, `<` or a straight quote might need its escaped form
            // here.
            EXPECT_NE(page.body.find("role=\"alert\">" + why + "</div>"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace korvel::testing
