// The first-run setup wizard over real HTTP: the page and its redirects, finishing with the
// settings, floor and starter menu it writes, refused bodies, a failure in the middle, and
// skipping.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/events.hpp"
#include "accounts/store.hpp"
#include "app/state.hpp"
#include "db/db.hpp"
#include "db/settings.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "support/db_probe.hpp"

using namespace korvel;
using namespace korvel::testsupport;
using nlohmann::ordered_json;

namespace {

using Rows = std::vector<std::string>;

// Builds one entry of the zones list. Both counts are signed so a test can send zero or negative
// numbers, such as -3 tables, and see how the server treats them.
ordered_json zone(const char* name, std::int64_t tables, std::int64_t seats) {
    return {{"name", name}, {"table_count", tables}, {"seats", seats}};
}

// Option items and groups are emptied ahead of the menu items, so no option row is left behind for
// an item that is already gone. Tests run it to reach the state in which a starter menu can be
// written.
constexpr const char* kEmptyMenu =
    "DELETE FROM menu_option_items; DELETE FROM menu_option_groups; DELETE FROM menu_items";

// A finished wizard as the page posts it: every key, in the page's order.
ordered_json wizard_body() {
    // The base body that tests alter one key at a time. It asks for 3 + 2 = 5 tables, and the wifi
    // and link values carry outer spaces on purpose so that the finishing test can see them
    // trimmed.
    return ordered_json{
        {"venue_name", "Pelto Bistro"},
        {"concept", "cafe"},
        {"tax_rate_percent", 20},
        {"currency_symbol", "€"},
        {"zones", ordered_json::array({zone("Ana Salon", 3, 4), zone("Bahçe", 2, 6)})},
        {"kds_enabled", false},
        {"cash_register_enabled", true},
        {"custom_section_enabled", true},
        {"happy_hour_enabled", true},
        {"happy_hour_percent", 15},
        {"wifi_ssid", " Pelto Guest "},
        {"wifi_password", " secret1 "},
        {"google_review_url", " https://example.test/review "},
    };
}

// The demo business signed in, on a freshly seeded database (demo tables and menu, setup not
// done yet), acting as its seeded manager; the bus is watched from the start.
class SetupWizard : public ::testing::Test {
protected:
    // The order of these members matters: the cookie, the database reference and the subscription
    // are all initialised from server, so it must be declared first. They are also destroyed
    // before it, which keeps the reference valid for as long as it exists.
    TestServer server;
    std::pair<std::string, std::string> biz = server.business_cookie("demo-restoran");
    db::Db& db = server.state().db;  // the demo business's database
    // Subscribing here, before a test sends its first request, means that an empty events() result
    // covers everything the test did.
    std::shared_ptr<app::EventSubscription> bus = server.state().events->subscribe();

    // Only the business cookie is sent, without a staff cookie.
    HeaderList as_manager() const { return {cookie_header({biz})}; }
    // A waiter chosen through the PIN dialog: no settings right.
    HeaderList as_waiter() {
        // Each call inserts another staff row, so a test calls this once and keeps the returned
        // headers. The last column, can_settings, is 0, and that is the right the wizard asks for.
        exec("INSERT INTO staff_members (name, role, can_pos, can_online, can_kds, can_reports, "
             "can_settings) VALUES ('Ali', 'Waiter', 1, 1, 1, 0, 0)");
        return {cookie_header({biz, server.staff_cookie("korvel_staff", "Ali", "demo-restoran")})};
    }

    // Takes the body as raw text so that tests can send cut-off JSON or a repeated key, neither of
    // which an ordered_json value can hold.
    HttpResponse complete(const std::string& body, const HeaderList& who) {
        return http_post_json(server.base_url(), "/api/setup/complete", body, who);
    }
    // A lone string passed here would convert to a JSON string value and be sent in quotes. Raw
    // text therefore has to go through the two-argument overload.
    HttpResponse complete(const ordered_json& body) { return complete(body.dump(), as_manager()); }

    // The messages sent on the bus since the last call.
    std::vector<std::string> events() { return testsupport::drain_events(*bus); }
    void exec(const std::string& sql) { testsupport::sql_exec(db, sql); }
    // Returns the first column of the first row, or -1 when there is no row. The connection is
    // declared before the statement, so the statement is destroyed while the connection is still
    // held.
    std::int64_t value(const std::string& sql) {
        auto c = db::lock_conn(db);
        auto st = c->prepare(sql);
        return st.step() ? st.int64(0) : -1;
    }
    // A missing settings row gives -1, so it fails a check for 0 as well as a check for 1.
    std::int64_t setup_completed() {
        return value("SELECT setup_completed FROM pos_settings WHERE id = 1");
    }
    // "name|zone|seats" of every table, by id.
    std::vector<std::string> floor() {
        // Rows come in id order, which is the order of creation for tables the wizard adds. A
        // custom row gets a suffix, as in "Paket|Özel|1|custom", while ordinary tables end with
        // their seat count.
        auto c = db::lock_conn(db);
        auto st = c->prepare("SELECT name, zone, seats, is_custom FROM tables_rooms ORDER BY id");
        std::vector<std::string> out;
        while (st.step())
            out.push_back(st.text(0) + "|" + st.text(1) + "|" + std::to_string(st.int64(2)) +
                          (st.int64(3) ? "|custom" : ""));
        return out;
    }
    std::vector<std::string> menu() {
        // The active and is_available flags are joined without a separator, so an item that is
        // both shows "11". An empty image path leaves two bars in a row, as in "Latte|Sıcak
        // İçecekler|12500|Bar||11|-1".
        auto c = db::lock_conn(db);
        auto st = c->prepare("SELECT name, category, price_cents, station, image_path, active, "
                             "is_available, stock_qty FROM menu_items ORDER BY id");
        std::vector<std::string> out;
        while (st.step())
            out.push_back(st.text(0) + "|" + st.text(1) + "|" + std::to_string(st.int64(2)) + "|" +
                          st.text(3) + "|" + st.text(4) + "|" + std::to_string(st.int64(5)) +
                          std::to_string(st.int64(6)) + "|" + std::to_string(st.int64(7)));
        return out;
    }
    // Adds a table in zone "Eski" with 2 seats, and one order that refers to it.
    std::int64_t add_order(const std::string& table, const std::string& status) {
        auto c = db::lock_conn(db);
        c->execute("INSERT INTO tables_rooms (name, zone, seats) VALUES (?1, 'Eski', 2)", table);
        // The id must be read before the order is inserted, because that insert would replace the
        // last row id with the order's own.
        const auto table_id = c->last_insert_rowid();
        c->execute("INSERT INTO orders (table_id, status, created_at, updated_at) "
                   "VALUES (?1, ?2, '2026-01-01T10:00:00Z', '2026-01-01T10:00:00Z')",
                   table_id, status);
        return table_id;
    }
};

// ---------------------------------------------------------------------------------------------
// Who may use the wizard

TEST_F(SetupWizard, ManagerGetsThePageOthersAreSentHomeAndChangeNothing) {
    // The later checks for 0 show that the waiter changed nothing only if setup was still open at
    // the start.
    ASSERT_EQ(setup_completed(), 0);

    auto page = http_get(server.base_url(), "/setup", as_manager());
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<title>Korvel — Kurulum</title>"), std::string::npos);
    EXPECT_NE(page.body.find(R"(<h1>Kurulum Sihirbazı</h1>)"), std::string::npos);
    // The signed-in business's name fills the name field.
    EXPECT_NE(page.body.find(R"(id="wiz-venue-name" type="text" value="Demo Restoran")"),
              std::string::npos);

    const auto waiter = as_waiter();
    auto refused_page = http_get(server.base_url(), "/setup", waiter);
    // The page refuses with a redirect, which a browser can follow, while the JSON endpoint
    // further down refuses with 403 and a small body.
    EXPECT_EQ(refused_page.status, 303);
    EXPECT_EQ(refused_page.header("Location"), "/");
    EXPECT_TRUE(refused_page.body.empty());

    // The snapshot and the venue name together show that the refused post wrote neither tables nor
    // settings.
    const auto tables_before = floor();
    auto refused = complete(wizard_body().dump(), waiter);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"ok":false})");
    EXPECT_EQ(floor(), tables_before);
    EXPECT_NE(db::load_settings(db).venue_name, "Pelto Bistro");

    // A manager's successful skip gives the same 303 to "/", so the answer alone cannot tell the
    // two apart. The setup_completed check after it does.
    auto skipped = http_post_form(server.base_url(), "/api/setup/skip", "", waiter);
    EXPECT_EQ(skipped.status, 303);
    EXPECT_EQ(skipped.header("Location"), "/");
    EXPECT_EQ(setup_completed(), 0);
    EXPECT_TRUE(events().empty());
}

TEST_F(SetupWizard, TheBusinessNameIsEscapedIntoTheNameField) {
    {
        // The name shown on the page comes from the accounts database, not from the venue
        // settings. The block releases the mutex before the request, because the server may need
        // the same lock to answer it.
        std::lock_guard<std::mutex> lk(server.state().accounts.slot->mutex);
        server.state().accounts.slot->conn.execute(
            "UPDATE businesses SET name = ?1 WHERE slug = 'demo-restoran'", R"(<Çay & "Simit">)");
    }
    auto page = http_get(server.base_url(), "/setup", as_manager());
    EXPECT_EQ(page.status, 200);
    // Each special character is escaped exactly once: the ampersand becomes &amp; and the one
    // inside &lt; is not escaped again. The next check finds a raw copy of the name anywhere else
    // on the page.
    EXPECT_NE(page.body.find(R"(value="&lt;Çay &amp; &quot;Simit&quot;&gt;")"), std::string::npos);
    EXPECT_EQ(page.body.find("<Çay"), std::string::npos);
}

TEST_F(SetupWizard, SkipMarksTheVenueAsSetUp) {
    auto r = http_post_form(server.base_url(), "/api/setup/skip", "", as_manager());
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/");
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(setup_completed(), 1);
    // The wizard stays reachable afterwards.
    EXPECT_EQ(http_get(server.base_url(), "/setup", as_manager()).status, 200);
}

// ---------------------------------------------------------------------------------------------
// Finishing

TEST_F(SetupWizard, FinishingWritesSettingsReplacesTheDemoFloorAndAnnouncesIt) {
    const auto menu_before = menu();
    // A starter menu is written only into an empty menu, so with no seeded items the final
    // comparison would prove nothing about existing menus.
    ASSERT_FALSE(menu_before.empty());
    exec("INSERT INTO tables_rooms (name, zone, seats, is_custom) VALUES ('Paket', 'Özel', 1, 1)");
    db::load_settings(db);  // fill the cache: the new values must be seen at once

    auto r = complete(wizard_body());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, R"({"ok":true})");
    // The whole list is compared, so a second message from the same save would fail here too.
    EXPECT_EQ(events(), std::vector<std::string>{"settings_updated"});

    auto s = db::load_settings(db);
    EXPECT_EQ(s.venue_name, "Pelto Bistro");
    EXPECT_EQ(s.tax_rate_percent, 20);
    EXPECT_EQ(s.currency_symbol, "€");
    EXPECT_FALSE(s.kds_enabled);
    EXPECT_TRUE(s.cash_register_enabled);
    EXPECT_TRUE(s.custom_section_enabled);
    EXPECT_TRUE(s.happy_hour_enabled);
    EXPECT_EQ(s.happy_hour_percent, 15);
    // Sent as " Pelto Guest ", with outer spaces. The password and the link below are trimmed in
    // the same way.
    EXPECT_EQ(s.wifi_ssid, "Pelto Guest");
    EXPECT_EQ(s.wifi_password, "secret1");
    EXPECT_EQ(s.google_review_url, "https://example.test/review");
    EXPECT_EQ(setup_completed(), 1);

    // The seeded demo tables go, the custom button stays; the seeded menu is not empty, so no
    // starter menu is added whatever the concept.
    EXPECT_EQ(floor(), (Rows{"Paket|Özel|1|custom", "Ana Salon 1|Ana Salon|4",
                             "Ana Salon 2|Ana Salon|4", "Ana Salon 3|Ana Salon|4",
                             "Bahçe 1|Bahçe|6", "Bahçe 2|Bahçe|6"}));
    EXPECT_EQ(menu(), menu_before);
}

TEST_F(SetupWizard, SettingsAreTrimmedAndHeldWithinTheirLimits) {
    struct Case {
        const char* venue;
        const char* currency;
        std::int64_t tax, happy;
        const char* want_venue;
        const char* want_currency;
        std::int64_t want_tax, want_happy;
    };
    // Tax is held to 0..50 and the happy hour to 1..90, so -5 becomes 0, 75 becomes 50, 0 becomes
    // 1 and 95 becomes 90. The last row sits on the upper limits and passes unchanged. Text that
    // is blank after trimming gets the default name or currency, and the no-break and ideographic
    // spaces in the second row count as blanks too.
    for (const Case& c : std::vector<Case>{
             {" \t ", "  ", -5, 0, "Korvel İşletme", "₺", 0, 1},
             {"\u00a0Kafe Ada\u3000", " $ ", 75, 95, "Kafe Ada", "$", 50, 90},
             {"Ada", "₺", 50, 90, "Ada", "₺", 50, 90},
         }) {
        auto body = wizard_body();
        body["venue_name"] = c.venue;
        body["currency_symbol"] = c.currency;
        body["tax_rate_percent"] = c.tax;
        body["happy_hour_percent"] = c.happy;
        // All cases post to one server, so this also shows that a finished wizard can be finished
        // again with new values.
        ASSERT_EQ(complete(body).status, 200) << c.want_venue;
        auto s = db::load_settings(db);
        EXPECT_EQ(s.venue_name, c.want_venue);
        EXPECT_EQ(s.currency_symbol, c.want_currency);
        EXPECT_EQ(s.tax_rate_percent, c.want_tax) << c.tax;
        EXPECT_EQ(s.happy_hour_percent, c.want_happy) << c.happy;
    }
}

TEST_F(SetupWizard, ZonesAreTrimmedLimitedAndSkippedWhenEmpty) {
    auto body = wizard_body();
    // Teras gives 3 tables with 25 seats cut to 20, and VIP has 100 tables cut to 60 with 0 seats
    // raised to 1. A count of 0 or -3 and a blank name give no tables, which makes 3 + 60 = 63.
    body["zones"] = ordered_json::array({zone("  Teras \t", 3, 25), zone("VIP", 100, 0),
                                         zone("Loca", 0, 4), zone("Balkon", -3, 4),
                                         zone("   ", 5, 4)});
    ASSERT_EQ(complete(body).status, 200);
    auto tables = floor();
    // This must be an ASSERT, because the lines below index up to 62 and would read past the end
    // of a shorter list.
    ASSERT_EQ(tables.size(), 63u);
    EXPECT_EQ(tables[0], "Teras 1|Teras|20");
    EXPECT_EQ(tables[2], "Teras 3|Teras|20");
    EXPECT_EQ(tables[3], "VIP 1|VIP|1");
    EXPECT_EQ(tables[62], "VIP 60|VIP|1");
}

TEST_F(SetupWizard, ATableOfTheSameNameInOtherCaseIsReusedNotDoubled) {
    // The seeded tables are removed first so that the expected floor holds just this row and what
    // the wizard makes.
    exec("DELETE FROM tables_rooms;"
         "INSERT INTO tables_rooms (id, name, zone, seats) "
         "VALUES (40, 'ana salon 2', 'ANA SALON', 9)");
    auto body = wizard_body();
    body["zones"] = ordered_json::array({zone("Ana Salon", 2, 5)});
    ASSERT_EQ(complete(body).status, 200);
    // Table 40 no order refers to is deleted first, so it is made anew...
    EXPECT_EQ(floor(), (Rows{"Ana Salon 1|Ana Salon|5", "Ana Salon 2|Ana Salon|5"}));

    // ...while one an order refers to survives the delete and is reused with its spelling.
    exec("DELETE FROM tables_rooms;"
         "INSERT INTO tables_rooms (id, name, zone, seats) "
         "VALUES (40, 'ana salon 2', 'ANA SALON', 9);"
         "INSERT INTO orders (table_id, status, created_at, updated_at) "
         "VALUES (40, 'closed', '2026-01-01T10:00:00Z', '2026-01-01T10:00:00Z')");
    ASSERT_EQ(complete(body).status, 200);
    // "ana salon 2" matches the wanted "Ana Salon 2" apart from case, so only its seats change,
    // from 9 to 5. It keeps id 40 and sorts before "Ana Salon 1", which is inserted afterwards.
    EXPECT_EQ(floor(), (Rows{"ana salon 2|ANA SALON|5", "Ana Salon 1|Ana Salon|5"}));
}

TEST_F(SetupWizard, TheFloorIsLeftAloneWhileAnOrderIsActive) {
    // An order with the status "kitchen" counts as active, unlike the closed and voided ones in
    // the next test.
    add_order("Masa K", "kitchen");
    const auto tables_before = floor();
    auto body = wizard_body();
    // A different name shows that the settings are still saved when the floor part is passed over.
    body["venue_name"] = "Yeni Ad";
    ASSERT_EQ(complete(body).status, 200);
    EXPECT_EQ(floor(), tables_before);
    EXPECT_EQ(db::load_settings(db).venue_name, "Yeni Ad");
    EXPECT_EQ(setup_completed(), 1);
}

TEST_F(SetupWizard, ClosedAndVoidedOrdersKeepTheirTablesButDoNotBlockTheRebuild) {
    exec("DELETE FROM tables_rooms");
    add_order("Eski 1", "closed");
    add_order("Eski 2", "voided");
    auto body = wizard_body();
    body["zones"] = ordered_json::array({zone("Teras", 1, 2)});
    ASSERT_EQ(complete(body).status, 200);
    EXPECT_EQ(floor(), (Rows{"Eski 1|Eski|2", "Eski 2|Eski|2", "Teras 1|Teras|2"}));

    // An empty zone list leaves the floor as it is.
    body["zones"] = ordered_json::array();
    ASSERT_EQ(complete(body).status, 200);
    // "Teras 1" has no order, so a rebuild would have deleted it. Three remaining tables show that
    // an empty list skips the delete as well as the inserts.
    EXPECT_EQ(floor().size(), 3u);
}

TEST_F(SetupWizard, StarterMenuOnlyForAnEmptyMenuAndAnExactConcept) {
    exec(kEmptyMenu);
    // The concept is compared as sent, without trimming or folding case, so "Cafe" and " cafe"
    // match nothing. An unknown concept is not an error: the wizard finishes with 200 and the menu
    // stays empty for the next round.
    for (const char* concept_key : {"empty", "Cafe", " cafe", ""}) {
        auto body = wizard_body();
        body["concept"] = concept_key;
        ASSERT_EQ(complete(body).status, 200);
        EXPECT_TRUE(menu().empty()) << '"' << concept_key << '"';
    }

    ASSERT_EQ(complete(wizard_body()).status, 200);  // "cafe"
    EXPECT_EQ(menu(), (Rows{
                          "Türk Kahvesi|Sıcak İçecekler|8500|Bar||11|-1",
                          "Latte|Sıcak İçecekler|12500|Bar||11|-1",
                          "Ice Americano|Soğuk İçecekler|13000|Bar||11|-1",
                          "Kaşarlı Tost|Atıştırmalıklar|14500|Mutfak||11|-1",
                          "San Sebastian Cheesecake|Tatlılar|19500|Pastane||11|-1"}));

    // Finishing again, even with an inactive item left, adds nothing more.
    exec("DELETE FROM menu_items WHERE name <> 'Latte'; UPDATE menu_items SET active = 0");
    // "restaurant" would bring six items into an empty menu. The one inactive Latte row is enough
    // to prevent that, and menu() counts inactive rows.
    auto body = wizard_body();
    body["concept"] = "restaurant";
    ASSERT_EQ(complete(body).status, 200);
    EXPECT_EQ(menu().size(), 1u);
}

TEST_F(SetupWizard, EachConceptHasItsOwnStarterMenu) {
    for (const auto& [concept_key, count, first] :
         std::vector<std::tuple<std::string, size_t, std::string>>{
             {"restaurant", 6, "Mercimek Çorbası|Çorbalar|9500|Mutfak||11|-1"},
             {"bakery", 5, "Klasik Kruvasan|Fırın|9500|Pastane||11|-1"},
             {"fastfood", 4, "Klasik Burger|Burgerler|24500|Mutfak||11|-1"}}) {
        // Without this the items of the previous concept would block the next starter menu.
        exec(kEmptyMenu);
        auto body = wizard_body();
        body["concept"] = concept_key;
        ASSERT_EQ(complete(body).status, 200);
        auto items = menu();
        // The size is asserted first, because front() on an empty list is undefined.
        ASSERT_EQ(items.size(), count) << concept_key;
        EXPECT_EQ(items.front(), first);
    }
}

// ---------------------------------------------------------------------------------------------
// Refusals and failures

TEST_F(SetupWizard, BodiesThatDoNotFitAreRefusedBeforeTheRightIsChecked) {
    auto without = [](const char* key) {
        auto b = wizard_body();
        b.erase(key);
        return b.dump();
    };
    // Assigning to an existing key keeps its place in the order, so only the value differs from a
    // valid body.
    auto with = [](const char* key, ordered_json v) {
        auto b = wizard_body();
        b[key] = std::move(v);
        return b.dump();
    };
    // Only the second zone loses its seats, which shows that the fields of every list entry are
    // checked.
    auto zone_without_seats = wizard_body();
    zone_without_seats["zones"][1].erase("seats");
    // Written as text because a JSON object in memory keeps one value for a key, so the repeat
    // would be lost before sending.
    const std::string doubled = R"({"venue_name":"A","venue_name":"B"})";

    // The waiter would get 403 for a valid body. Getting 400 instead shows that the body is read
    // before the right is looked at.
    const auto waiter = as_waiter();
    for (const auto& [body, text] : std::vector<std::pair<std::string, std::string>>{
             {without("wifi_password"), "missing field `wifi_password`"},
             {with("happy_hour_percent", 12.5),
              "invalid type: floating point `12.5`, expected i64"},
             {with("tax_rate_percent", "10"), "invalid type: string \"10\", expected i64"},
             {with("kds_enabled", 1), "invalid type: integer `1`, expected a boolean"},
             {with("zones", nullptr), "invalid type: null, expected a sequence"},
             {zone_without_seats.dump(), "missing field `seats`"},
             {doubled, "duplicate field `venue_name`"},
             {"{\"venue_name\":", "EOF while parsing a value"},
         }) {
        auto r = complete(body, waiter);
        EXPECT_EQ(r.status, 400) << body;
        // rfind with position 0 tests for a prefix. The column number that follows is left
        // unchecked, and the line is 1 because dump() writes no line breaks.
        EXPECT_EQ(r.body.rfind("Json deserialize error: " + text + " at line 1 column ", 0), 0u)
            << r.body;
    }
    // This one is sent as the manager, so the 415 can only come from the content type.
    auto not_json = http_post_form(server.base_url(), "/api/setup/complete", "a=1", as_manager());
    EXPECT_EQ(not_json.status, 415);
    EXPECT_EQ(setup_completed(), 0);
    EXPECT_TRUE(events().empty());
}

TEST_F(SetupWizard, AFailureHalfwayLeavesNothingBehind) {
    // "Bahçe 2" is the last of the five tables, so the trigger fires after the old floor has been
    // cleared and four new tables are in. Everything up to that point has to be rolled back.
    exec("CREATE TRIGGER no_second_garden BEFORE INSERT ON tables_rooms "
         "WHEN NEW.name = 'Bahçe 2' BEGIN SELECT RAISE(ABORT, 'floor refused'); END");
    const auto tables_before = floor();
    const auto venue_before = db::load_settings(db).venue_name;

    auto r = complete(wizard_body());
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The text given to RAISE reaches the client as the error value.
    EXPECT_EQ(r.body, R"({"error":"floor refused","ok":false})");
    EXPECT_EQ(floor(), tables_before);
    // Settings are cached, so this looks through the cache and the next line reads the row itself.
    // Either could hold the new name while the other is still right.
    EXPECT_EQ(db::load_settings(db).venue_name, venue_before);
    EXPECT_EQ(value("SELECT venue_name = 'Pelto Bistro' FROM pos_settings WHERE id = 1"), 0);
    EXPECT_EQ(setup_completed(), 0);
    EXPECT_TRUE(events().empty());

    // The database is usable afterwards: the same wizard without that table goes through.
    exec("DROP TRIGGER no_second_garden");
    ASSERT_EQ(complete(wizard_body()).status, 200);
    EXPECT_EQ(setup_completed(), 1);
}

}  // namespace
