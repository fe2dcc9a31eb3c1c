// The configuration sections as the cloud receives them, and the apply of a configuration
// received from it, on real databases.
#include "db/config_sync.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "db/config_marks.hpp"
#include "db/menu.hpp"
#include "db/money.hpp"
#include "db/outbox.hpp"
#include "db/settings.hpp"
#include "memdb.hpp"
#include "records/json_write.hpp"

using namespace korvel;
using namespace korvel::db;
using nlohmann::json;
using testdb::fresh_db;
using testdb::scalar_int;
using testdb::scalar_text;

namespace {

// Rows a test writes stand for what the database already held, not for settings changed here
// and waiting for the cloud (which no apply may overwrite).
void exec(const Db& db, const std::string& sql) {
    const ConfigMarksPaused held_before;
    testdb::exec(db, sql);
}

std::string section_text(const Db& db, std::string_view name) {
    auto s = build_config_section(db, name);
    return s ? records::dump_compact(*s) : "(not built)";
}

// Every row of a query as one text, for comparing what an apply left behind.
std::string rows_text(const Db& db, std::string_view sql) {
    auto conn = lock_conn(db);
    auto st = conn->prepare(sql);
    std::string out;
    while (st.step()) {
        for (int i = 0; i < st.column_count(); ++i) {
            out += st.is_null(i) ? "NULL" : std::string(reinterpret_cast<const char*>(
                                                sqlite3_column_text(st.raw(), i)));
            out += i + 1 < st.column_count() ? "|" : "\n";
        }
    }
    return out;
}

// What the configuration covers, table by table.
std::string everything(const Db& db) {
    return rows_text(db, "SELECT * FROM pos_settings") +
           rows_text(db, "SELECT * FROM payment_methods ORDER BY id") +
           rows_text(db, "SELECT * FROM tables_rooms ORDER BY id") +
           rows_text(db, "SELECT * FROM staff_members ORDER BY id") +
           rows_text(db, "SELECT * FROM menu_items ORDER BY id") +
           rows_text(db, "SELECT * FROM menu_option_groups ORDER BY id") +
           rows_text(db, "SELECT * FROM menu_option_items ORDER BY id") +
           rows_text(db, "SELECT * FROM kitchen_stations ORDER BY id");
}

// A small venue whose every section is known byte for byte.
Db fixture_venue() {
    Db db = fresh_db();
    exec(db, R"SQL(
        DELETE FROM menu_option_items; DELETE FROM menu_option_groups; DELETE FROM menu_items;
        DELETE FROM tables_rooms; DELETE FROM staff_members; DELETE FROM payment_methods;
        UPDATE pos_settings SET venue_name = 'Pelto "Bistro"', tax_rate_percent = 8,
            currency_symbol = '€', receipt_footer = 'Görüşmek üzere\n', custom_section_enabled = 1,
            language = 'en', kds_enabled = 1, cash_register_enabled = 0,
            okc_simulator_enabled = 0, wifi_ssid = 'Pelto', wifi_password = '',
            google_review_url = '', happy_hour_enabled = 0, happy_hour_start = '14:00',
            happy_hour_end = '18:30', happy_hour_percent = 20, happy_hour_category = '',
            storefront_enabled = 0, storefront_auto_accept = 1, storefront_eta_min = 45,
            storefront_min_order_cents = 15000, storefront_delivery_fee_cents = 990,
            storefront_allow_delivery = 0, storefront_allow_pickup = 1,
            storefront_banner_note = 'Kapıda ödeme' WHERE id = 1;
        INSERT INTO payment_methods (name, active) VALUES ('Cash', 1), ('Eski Kart', 0);
        INSERT INTO tables_rooms (name, zone, seats, is_custom) VALUES
            ('Masa 1', 'Salon', 8, 0), ('Paket', 'Custom', 1, 1);
        INSERT INTO staff_members (name, role, pin, can_pos, can_online, can_kds, can_reports,
            can_settings, active) VALUES
            ('Ayşe', 'Manager', ' 1234', 1, 1, 1, 1, 1, 1),
            ('Gone', 'Waiter', '9', 1, 1, 1, 0, 0, 0),
            ('Can', 'Kitchen', '', 0, 0, 1, 0, 0, 1);
        INSERT INTO menu_items (id, name, category, price_cents, station, stock_qty, active,
            is_available) VALUES
            (1, 'Pide', 'Mains', 18000, 'Ocak', 3, 1, 1),
            (2, 'Ayran', 'Drinks', 3500, '', -1, 1, 0),
            (3, 'Deleted', 'Drinks', 100, 'Bar', -1, 0, 1);
        INSERT INTO menu_option_groups (id, menu_item_id, title, is_required, max_select) VALUES
            (10, 1, 'Boy', 1, 1), (11, 1, 'Empty', 0, 2);
        INSERT INTO menu_option_items (group_id, name, extra_price_cents) VALUES
            (10, 'Küçük', 0), (10, 'Büyük', 2500);
    )SQL");
    return db;
}

TEST(ConfigSections, EachSectionByteForByte) {
    Db db = fixture_venue();
    const std::pair<std::string_view, std::string> cases[] = {
        {"general",
         R"({"cash_register_enabled":false,"currency_symbol":"€","custom_section_enabled":true,)"
         R"("google_review_url":"","happy_hour_category":"","happy_hour_enabled":false,)"
         R"("happy_hour_end":"18:30","happy_hour_percent":20,"happy_hour_start":"14:00",)"
         R"("kds_enabled":true,"language":"en","okc_simulator_enabled":false,)"
         R"("receipt_footer":"Görüşmek üzere\\n","tax_rate_percent":8,)"
         R"("venue_name":"Pelto \"Bistro\"","wifi_password":"","wifi_ssid":"Pelto"})"},
        // Inactive methods too, by id.
        {"payments", R"([{"active":true,"name":"Cash"},{"active":false,"name":"Eski Kart"}])"},
        // No seat count, custom buttons included.
        {"tables",
         R"([{"is_custom":false,"name":"Masa 1","zone":"Salon"},)"
         R"({"is_custom":true,"name":"Paket","zone":"Custom"}])"},
        // Active members only, PIN as stored.
        {"staff",
         R"([{"can_kds":true,"can_online":true,"can_pos":true,"can_reports":true,)"
         R"("can_settings":true,"name":"Ayşe","pin":" 1234","role":"Manager"},)"
         R"({"can_kds":true,"can_online":false,"can_pos":false,"can_reports":false,)"
         R"("can_settings":false,"name":"Can","pin":"","role":"Kitchen"}])"},
        // By category then name; "active" is the availability; the deleted item is left out;
        // an empty station is "Kitchen".
        {"menu",
         R"([{"active":false,"category":"Drinks","name":"Ayran","option_groups":[],)"
         R"("price_cents":3500,"station":"Kitchen","stock_qty":-1},)"
         R"({"active":true,"category":"Mains","name":"Pide","option_groups":[)"
         R"({"is_required":true,"max_select":1,"options":[{"extra_price_cents":0,"name":"Küçük"},)"
         R"({"extra_price_cents":2500,"name":"Büyük"}],"title":"Boy"},)"
         R"({"is_required":false,"max_select":2,"options":[],"title":"Empty"}],)"
         R"("price_cents":18000,"station":"Ocak","stock_qty":3}])"},
        {"storefront",
         R"({"allow_delivery":false,"allow_pickup":true,"auto_accept":true,)"
         R"("banner_note":"Kapıda ödeme","delivery_fee_cents":990,"enabled":false,)"
         R"("eta_minutes":45,"min_order_cents":15000})"},
        {"printers", "{}"},
        {"Menu", "{}"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(section_text(db, name), want) << name;

    exec(db, "DELETE FROM payment_methods WHERE name <> 'Cash'; DELETE FROM staff_members");
    EXPECT_EQ(config_patch_text("payments", *build_config_section(db, "payments")),
              R"({"data":[{"active":true,"name":"Cash"}],"section":"payments"})");
    EXPECT_EQ(section_text(db, "staff"), "[]");
}

// A section that cannot be read is not built at all: "[]" or "{}" in its place would empty
// the other installations' lists.
TEST(ConfigSections, AnUnreadableSectionIsNotBuilt) {
    const std::pair<std::string_view, const char*> cases[] = {
        {"general", "DELETE FROM pos_settings"},
        {"general", "UPDATE pos_settings SET tax_rate_percent = 'ten'"},
        {"storefront", "DELETE FROM pos_settings"},
        {"storefront", "UPDATE pos_settings SET storefront_eta_min = 'soon'"},
        {"payments", "UPDATE payment_methods SET active = 'yes' WHERE name = 'Card'"},
        {"tables", "UPDATE tables_rooms SET is_custom = 'no' WHERE id = 2"},
        {"staff", "UPDATE staff_members SET can_pos = 'x'"},
        {"menu", "UPDATE menu_items SET price_cents = 'free' WHERE name = 'Espresso'"},
    };
    for (const auto& [name, breaking] : cases) {
        Db db = fresh_db();
        exec(db, breaking);
        EXPECT_FALSE(build_config_section(db, name).has_value()) << name << ": " << breaking;
    }
}

TEST(ConfigVersion, ReadWriteAndPendingChange) {
    Db db = fresh_db();
    EXPECT_EQ(get_config_version(db), 0);
    set_config_version(db, -4);
    EXPECT_EQ(get_config_version(db), -4);
    set_config_version(db, 12);
    EXPECT_EQ(get_config_version(db), 12);

    EXPECT_FALSE(count_pending_config_patches(db));
    {
        auto c = lock_conn(db);
        queue_outbox_event(*c, OutboxEventType::order_closed, json::object(), "2026-01-01T00:00:00Z");
    }
    EXPECT_FALSE(count_pending_config_patches(db));  // only configuration changes count
    queue_config_patch(db, "payments", json::array({{{"active", true}, {"name", "Cash"}}}),
                       "2026-01-02T03:04:05Z");
    EXPECT_TRUE(count_pending_config_patches(db));
    EXPECT_EQ(scalar_text(db, "SELECT payload_json FROM sync_outbox WHERE event_type = 'config_patch'"),
              R"({"data":[{"active":true,"name":"Cash"}],"section":"payments"})");
    exec(db, "UPDATE sync_outbox SET synced = 1");
    EXPECT_FALSE(count_pending_config_patches(db));

    exec(db, "DELETE FROM pos_settings");
    EXPECT_EQ(get_config_version(db), 0);
    set_config_version(db, 3);  // nothing to write to, and no error
}

// ---- apply --------------------------------------------------------------------------------

TEST(ConfigApply, SectionsThatAreMissingOrMistypedChangeNothing) {
    for (const char* config : {R"({})", R"({"storefront":{}})", R"([1,2])",
                               R"({"general":[],"payments":{},"tables":"x","staff":[],)"
                               R"("menu":null,"storefront":[],"printers":[]})"}) {
        Db db = fixture_venue();
        const std::string before_rest = rows_text(db, "SELECT * FROM payment_methods") +
                                        rows_text(db, "SELECT * FROM tables_rooms") +
                                        rows_text(db, "SELECT * FROM staff_members") +
                                        rows_text(db, "SELECT * FROM menu_items");
        const std::string general_before = section_text(db, "general");
        apply_config_snapshot(db, 9, json::parse(config));
        EXPECT_EQ(get_config_version(db), 9) << config;
        EXPECT_EQ(section_text(db, "general"), general_before) << config;
        EXPECT_EQ(rows_text(db, "SELECT * FROM payment_methods") +
                      rows_text(db, "SELECT * FROM tables_rooms") +
                      rows_text(db, "SELECT * FROM staff_members") +
                      rows_text(db, "SELECT * FROM menu_items"),
                  before_rest)
            << config;
    }
    // An empty storefront object writes its defaults, and only those columns.
    Db db = fixture_venue();
    apply_config_snapshot(db, 2, json::parse(R"({"storefront":{}})"));
    EXPECT_EQ(section_text(db, "storefront"),
              R"({"allow_delivery":true,"allow_pickup":true,"auto_accept":true,)"
              R"("banner_note":"","delivery_fee_cents":0,"enabled":true,"eta_minutes":30,)"
              R"("min_order_cents":0})");
}

TEST(ConfigApply, GeneralWritesAllSeventeenWithDefaultsForWhatIsMissing) {
    Db db = fixture_venue();
    (void)load_settings(db);  // a filled cache must not hide the new values
    apply_config_snapshot(db, 5, json::parse(R"({"general":{"venue_name":"Yeni","kds_enabled":false,
        "tax_rate_percent":7.0,"happy_hour_percent":20,"language":5}})"));
    EXPECT_EQ(section_text(db, "general"),
              R"({"cash_register_enabled":true,"currency_symbol":"₺","custom_section_enabled":false,)"
              R"("google_review_url":"","happy_hour_category":"","happy_hour_enabled":false,)"
              R"("happy_hour_end":"17:00","happy_hour_percent":20,"happy_hour_start":"14:00",)"
              R"("kds_enabled":false,"language":"tr","okc_simulator_enabled":false,)"
              R"("receipt_footer":"Thank you!","tax_rate_percent":10,"venue_name":"Yeni",)"
              R"("wifi_password":"","wifi_ssid":""})");

    // Rates beyond what the settings forms accept are held at their limits.
    apply_config_snapshot(db, 6, json::parse(
        R"({"general":{"tax_rate_percent":100000,"happy_hour_percent":-3}})"));
    PosSettings s = load_settings(db);
    EXPECT_EQ(s.tax_rate_percent, 100);
    EXPECT_EQ(s.happy_hour_percent, 1);
}

TEST(ConfigApply, PaymentsAreReplacedInOrder) {
    Db db = fixture_venue();
    apply_config_snapshot(db, 1, json::parse(R"({"payments":[{"name":"Kart","active":false},
        {"name":"Nakit"},{"name":"Kart","active":true},{"active":true},"Cash",{"name":7}]})"));
    EXPECT_EQ(rows_text(db, "SELECT name, active FROM payment_methods ORDER BY id"),
              "Kart|0\nNakit|1\n");
    apply_config_snapshot(db, 2, json::parse(R"({"payments":[]})"));
    EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM payment_methods"), 0);
}

// What the payment methods form refuses a cloud copy cannot bring either: a look-alike of a
// method listed before it or of Cash and Card (Cyrillic letters), a name read as the open
// account; the rest of the list is stored, another letter case being another method.
TEST(ConfigApply, LookAlikePaymentMethodsArePassedOver) {
    Db db = fixture_venue();
    ASSERT_TRUE(apply_config_snapshot(db, 1, json::parse(R"({"payments":[{"name":"Multinet"},
        {"name":"Mult\u0456net"},{"name":"\u0421\u0430sh"},{"name":"Açık-Hesap"},{"name":"multinet"},
        {"name":"Kart"}],"general":{"venue_name":"Bulut"}})")));
    EXPECT_EQ(rows_text(db, "SELECT name FROM payment_methods ORDER BY id"), "Multinet\nmultinet\nKart\n");
    EXPECT_EQ(load_settings(db).venue_name, "Bulut");
}

TEST(ConfigApply, TablesAreMatchedByNameAndOnlyUnusedOnesRemoved) {
    Db db = fixture_venue();
    exec(db, "INSERT INTO tables_rooms (name, zone, seats) VALUES ('Bahçe', 'Garden', 2), "
             "('Teras', 'Garden', 2), ('Kapalı', 'Garden', 2)");
    // 'Bahçe' has an open order, 'Teras' a closed one, 'Kapalı' none.
    exec(db, "INSERT INTO orders (table_id, status, created_at, updated_at) SELECT id, 'open', "
             "'t', 't' FROM tables_rooms WHERE name = 'Bahçe'; INSERT INTO orders (table_id, "
             "status, created_at, updated_at) SELECT id, 'closed', 't', 't' FROM tables_rooms "
             "WHERE name = 'Teras'");

    // Without a single named element nothing is removed.
    apply_config_snapshot(db, 1, json::parse(R"({"tables":[{"zone":"X"},{"name":null},3]})"));
    EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM tables_rooms"), 5);

    apply_config_snapshot(db, 2, json::parse(R"({"tables":[{"name":"Masa 1","zone":"Teras"},
        {"name":"Yeni","is_custom":true},{"name":"masa 1"}]})"));
    EXPECT_EQ(rows_text(db, "SELECT name, zone, seats, is_custom FROM tables_rooms ORDER BY id"),
              "Masa 1|Teras|8|0\n"  // updated in place, seats kept
              "Bahçe|Garden|2|0\n"  // open order
              "Teras|Garden|2|0\n"  // referenced by a closed order
              "Yeni|Main Hall|4|1\n"
              "masa 1|Main Hall|4|0\n");  // names are matched exactly
}

TEST(ConfigApply, StaffNamedAreActiveTheRestStayInactive) {
    Db db = fixture_venue();
    apply_config_snapshot(db, 1, json::parse(R"({"staff":[]})"));
    EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM staff_members WHERE active = 1"), 2);

    apply_config_snapshot(db, 2, json::parse(R"({"staff":[{"name":"Gone","pin":"77",
        "can_reports":true},{"name":"Deniz","role":"Manager","can_settings":true},{"role":"x"}]})"));
    EXPECT_EQ(rows_text(db, "SELECT name, role, pin, can_pos, can_online, can_kds, can_reports, "
                            "can_settings, active FROM staff_members ORDER BY id"),
              "Ayşe|Manager| 1234|1|1|1|1|1|0\n"
              "Gone|Waiter|77|1|1|1|1|0|1\n"
              "Can|Kitchen||0|0|1|0|0|0\n"
              "Deniz|Manager||1|1|1|0|1|1\n");
}

TEST(ConfigApply, MenuKeepsNamedItemsOnTheMenuWithTheirAvailability) {
    Db db = fixture_venue();
    (void)load_menu(db);
    apply_config_snapshot(db, 3, json::parse(R"({"menu":[
        {"name":"Ayran","active":true,"price_cents":4000},
        {"name":"Pide","active":false,"category":"Mains","price_cents":19000,"station":"Ocak",
         "stock_qty":-8},
        {"name":"Deleted","stock_qty":2,"option_groups":[7,{"title":"Sos","is_required":true,
         "max_select":0,"options":[{"name":"Acı","extra_price_cents":-50},{"name":1},"x"]},
         {"title":"Boş","options":[]}]},
        {"name":"Çorba","station":"Tencere","price_cents":-100}
    ]})"));
    EXPECT_EQ(rows_text(db, "SELECT name, category, price_cents, station, stock_qty, active, "
                            "is_available FROM menu_items ORDER BY id"),
              "Pide|Mains|19000|Ocak|-1|1|0\n"   // off for sale, still on the menu
              "Ayran|General|4000|Kitchen|-1|1|1\n"
              "Deleted|General|0|Kitchen|2|1|1\n"  // named again: back on the menu
              "Çorba|General|0|Tencere|-1|1|1\n");
    // Pide had no option_groups list and keeps its groups; Deleted's are rebuilt.
    EXPECT_EQ(rows_text(db, "SELECT i.name, g.title, g.is_required, g.max_select FROM "
                            "menu_option_groups g JOIN menu_items i ON i.id = g.menu_item_id "
                            "ORDER BY g.id"),
              "Pide|Boy|1|1\nPide|Empty|0|2\nDeleted|Options|0|1\nDeleted|Sos|1|1\nDeleted|Boş|0|1\n");
    EXPECT_EQ(rows_text(db, "SELECT o.name, o.extra_price_cents FROM menu_option_items o JOIN "
                            "menu_option_groups g ON g.id = o.group_id WHERE g.title = 'Sos'"),
              "Acı|0\n");
    EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM kitchen_stations WHERE name = 'Tencere'"), 1);
    EXPECT_EQ(load_menu(db).size(), 4u);  // the menu cache was emptied

    apply_config_snapshot(db, 4, json::parse(R"({"menu":[]})"));
    EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM menu_items WHERE active = 1"), 0);
    EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM menu_items"), 4);  // rows are never removed
}

TEST(ConfigApply, StorefrontLimits) {
    Db db = fixture_venue();
    apply_config_snapshot(db, 1, json::parse(R"({"storefront":{"eta_minutes":0,
        "delivery_fee_cents":-1,"min_order_cents":2500,"enabled":"yes","banner_note":"Hi"}})"));
    EXPECT_EQ(section_text(db, "storefront"),
              R"({"allow_delivery":true,"allow_pickup":true,"auto_accept":true,)"
              R"("banner_note":"Hi","delivery_fee_cents":0,"enabled":true,"eta_minutes":5,)"
              R"("min_order_cents":2500})");
}

TEST(ConfigApply, AFailingStepLeavesNothingApplied) {
    Db db = fixture_venue();
    set_config_version(db, 4);
    exec(db, "CREATE TRIGGER no_new_items BEFORE INSERT ON menu_items "
             "BEGIN SELECT RAISE(ABORT, 'menu is locked'); END");
    const PosSettings cached = load_settings(db);
    const std::string before = everything(db);
    const json config = json::parse(R"({"general":{"venue_name":"Changed"},
        "payments":[{"name":"Only"}],"tables":[{"name":"Only"}],"staff":[{"name":"Only"}],
        "menu":[{"name":"Pide"},{"name":"Brand new"}],"storefront":{"eta_minutes":90}})");
    try {
        apply_config_snapshot(db, 8, config);
        ADD_FAILURE() << "the apply went through";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("menu is locked"), std::string::npos) << e.what();
    }
    EXPECT_EQ(everything(db), before);
    EXPECT_EQ(get_config_version(db), 4);
    EXPECT_EQ(load_settings(db).venue_name, cached.venue_name);

    // The same configuration goes through once the menu accepts it.
    exec(db, "DROP TRIGGER no_new_items");
    apply_config_snapshot(db, 8, config);
    EXPECT_EQ(load_settings(db).venue_name, "Changed");
    EXPECT_EQ(get_config_version(db), 8);
}

// An apply that an older copy would make over a newer local state gives up inside its own
// transaction: a push answered since the pull asked stored the version that holds the change.
TEST(ConfigApply, AnOlderOrEqualVersionThanTheStoredOneIsNotApplied) {
    Db db = fixture_venue();
    set_config_version(db, 7);
    const std::string before = everything(db);
    for (std::int64_t version : {6, 7}) {
        EXPECT_FALSE(
            apply_config_snapshot(db, version, json::parse(R"({"menu":[],"payments":[]})")));
        EXPECT_EQ(everything(db), before) << version;
    }
    EXPECT_TRUE(apply_config_snapshot(db, 8, json::parse(R"({"menu":[]})")));
    EXPECT_EQ(get_config_version(db), 8);
    EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM menu_items WHERE active = 1"), 0);
}

// A large menu: names are resolved through maps built once, only rows that differ are written,
// and the writes go in slices, so the tills get in while a 20,000-item update is applied (how
// long they wait at most is bench/config_apply's figure).
TEST(ConfigApply, ALargeMenuUpdateKeepsTheTillsResponsive) {
    using clock = std::chrono::steady_clock;
    Db db = fixture_venue();
    const json sizes = json::array(
        {{{"title", "Size"},
          {"options", json::array({{{"name", "S"}}, {{"name", "L"}, {"extra_price_cents", 50}}})}}});
    json menu = json::array();
    for (int i = 0; i < 20'000; ++i) {
        menu.push_back({{"name", "Item " + std::to_string(i)},
                        {"category", "C" + std::to_string(i % 40)},
                        {"price_cents", 100 + i},
                        {"option_groups", sizes}});
    }
    ASSERT_TRUE(apply_config_snapshot(db, 1, {{"menu", menu}}));
    const std::int64_t groups = scalar_int(db, "SELECT COUNT(*) FROM menu_option_groups");
    const std::int64_t options = scalar_int(db, "SELECT COUNT(*) FROM menu_option_items");
    // An update as a manager makes them: a tenth of the prices and one option.
    for (std::size_t i = 0; i < menu.size(); i += 10)
        menu[i]["price_cents"] = menu[i]["price_cents"].get<std::int64_t>() + 1;
    menu[5]["option_groups"][0]["options"][1]["extra_price_cents"] = 75;
    const json update = {{"menu", menu}};

    std::atomic<bool> done{false};
    clock::duration worst{};
    int requests = 0;
    std::thread till([&] {
        while (!done) {
            const auto t = clock::now();
            (void)scalar_int(db, "SELECT COUNT(*) FROM orders");
            worst = std::max(worst, clock::now() - t);
            ++requests;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    ASSERT_TRUE(apply_config_snapshot(db, 2, update));
    done = true;
    till.join();
    EXPECT_GT(requests, 0);
    EXPECT_LT(worst, std::chrono::milliseconds(2500));  // a hang guard: alone about 30 ms
    EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM menu_items WHERE active = 1"), 20'000);
    EXPECT_EQ(scalar_int(db, "SELECT price_cents FROM menu_items WHERE name = 'Item 70'"), 171);
    EXPECT_EQ(scalar_int(db, "SELECT price_cents FROM menu_items WHERE name = 'Item 7'"), 107);
    EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM menu_option_groups"), groups);
    EXPECT_EQ(scalar_int(db, "SELECT o.extra_price_cents FROM menu_option_items o JOIN "
                             "menu_option_groups g ON g.id = o.group_id JOIN menu_items m ON "
                             "m.id = g.menu_item_id WHERE m.name = 'Item 5' AND o.name = 'L'"),
              75);
    // The same configuration again writes nothing.
    EXPECT_TRUE(apply_config_snapshot(db, 3, update));
    EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM menu_option_items"), options);
}

// The configurations of a venue's life, in slices of a few rows and whole: first a menu onto
// the old one (a name twice, one out of range, groups), then every item renamed, every price
// and an option changed, a tenth of the prices with groups dropped, and an empty menu.
std::vector<json> menu_history() {
    auto menu = [](const std::string& prefix, std::int64_t add, bool groups) {
        json items = json::array();
        for (int i = 0; i < 30; ++i) {
            json e = {{"name", prefix + std::to_string(i)},
                      {"category", "C" + std::to_string(i % 4)},
                      {"price_cents", 100 + i + (i % 10 == 0 ? add : 0)},
                      {"station", i % 3 ? "Ocak" : "Bar " + std::to_string(i % 2)}};
            if (groups && i % 2)
                e["option_groups"] = json::array(
                    {{{"title", "Boy"},
                      {"options", json::array({{{"name", "S"}},
                                               {{"name", "L"}, {"extra_price_cents", 50 + add}}})}}});
            items.push_back(e);
        }
        return items;
    };
    json first = menu("Item ", 0, true);
    first.push_back({{"name", "Item 3"}, {"price_cents", 999}});  // the second of a name
    first.push_back({{"name", "Pide"}, {"price_cents", kMaxAmountCents + 1}});  // passed over
    first.push_back({{"name", "Ayran"}, {"active", false}});
    json renamed = menu("Yemek ", 0, true);
    json prices = renamed;
    for (auto& e : prices) e["price_cents"] = e["price_cents"].get<std::int64_t>() + 7;
    prices[1]["option_groups"][0]["options"][1]["extra_price_cents"] = 75;
    json tenth = menu("Yemek ", 1, false);
    tenth[5]["option_groups"] = json::array();
    return {
        {{"menu", first},
         {"general", {{"venue_name", "Bulut"}}},
         {"tables", json::array({{{"name", "Masa 1"}}, {{"name", "Bahçe"}}})},
         {"staff", json::array({{{"name", "Can"}}, {{"name", "Deniz"}, {"pin", "4321"}}})},
         {"payments", json::array({{{"name", "Cash"}}, {{"name", "Card"}}})},
         {"storefront", {{"eta_minutes", 20}}}},
        {{"menu", renamed}},
        {{"menu", prices}},
        {{"menu", tenth}, {"general", {{"venue_name", "Bulut 2"}}}},
        {{"menu", json::array()}},
    };
}

TEST(ConfigApply, ASlicedApplyLeavesTheSameDatabaseAsAWholeOne) {
    Db whole = fixture_venue(), sliced = fixture_venue();
    std::int64_t version = 1;
    for (const json& config : menu_history()) {
        SCOPED_TRACE(version);
        (void)load_menu(sliced);  // cached, so that the apply must empty the cache
        int slices = 0;
        ASSERT_TRUE(apply_config_snapshot_in_slices(sliced, version, config, 3, [&] { ++slices; }));
        ASSERT_TRUE(apply_config_snapshot_in_slices(whole, version, config, SIZE_MAX,
                                                    [] { ADD_FAILURE() << "a whole apply sliced"; }));
        EXPECT_GT(slices, 1);
        EXPECT_EQ(everything(sliced), everything(whole));
        EXPECT_EQ(get_config_version(sliced), version);
        std::string names_sliced, names_whole;
        for (const auto& item : load_menu(sliced)) names_sliced += item.name + "|";
        for (const auto& item : load_menu(whole)) names_whole += item.name + "|";
        EXPECT_EQ(names_sliced, names_whole);
        ++version;
    }
}

// An apply cut short leaves the old version, so the next pull applies the copy again and the
// venue ends as a whole apply leaves it; a local change (or a newer version stored by a push)
// between two slices ends the apply there, so the rest of the older copy never overwrites it.
TEST(ConfigApply, AnApplyCutShortIsMadeWholeByTheNextAndStopsForALocalChange) {
    const std::vector<json> history = menu_history();
    Db whole = fixture_venue();
    ASSERT_TRUE(apply_config_snapshot(whole, 1, history[0]));
    ASSERT_TRUE(apply_config_snapshot(whole, 2, history[1]));

    Db cut = fixture_venue();
    ASSERT_TRUE(apply_config_snapshot(cut, 1, history[0]));
    exec(cut, "CREATE TRIGGER no_item BEFORE INSERT ON menu_items WHEN NEW.name = 'Yemek 20' "
              "BEGIN SELECT RAISE(ABORT, 'disk gone'); END");
    EXPECT_THROW(apply_config_snapshot_in_slices(cut, 2, history[1], 3), DbError);
    EXPECT_EQ(get_config_version(cut), 1);
    EXPECT_EQ(scalar_int(cut, "SELECT COUNT(*) FROM menu_items WHERE name = 'Yemek 19'"), 1);
    EXPECT_EQ(scalar_int(cut, "SELECT COUNT(*) FROM menu_items WHERE name = 'Item 0' AND active = 1"), 1);
    exec(cut, "DROP TRIGGER no_item");
    ASSERT_TRUE(apply_config_snapshot_in_slices(cut, 2, history[1], 3));
    EXPECT_EQ(everything(cut), everything(whole));

    const struct {
        const char* name;
        std::function<void(const Db&)> meanwhile;
    } changes[] = {
        {"a local change", [](const Db& d) {
             queue_config_patch(d, "general", {{"venue_name", "Yerel"}}, "2026-12-27T10:00:00Z");
         }},
        {"a newer version", [](const Db& d) { set_config_version(d, 9); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        Db d = fixture_venue();
        ASSERT_TRUE(apply_config_snapshot(d, 1, history[0]));
        const std::int64_t stored = change.name == std::string("a newer version") ? 9 : 1;
        int slices = 0;
        EXPECT_FALSE(apply_config_snapshot_in_slices(d, 2, history[1], 3, [&] {
            if (slices++ == 0) change.meanwhile(d);
        }));
        EXPECT_EQ(slices, 1);
        EXPECT_EQ(get_config_version(d), stored);
        EXPECT_EQ(scalar_int(d, "SELECT COUNT(*) FROM menu_items WHERE name LIKE 'Yemek %'"), 1);
        EXPECT_EQ(scalar_int(d, "SELECT COUNT(*) FROM menu_items WHERE name LIKE 'Item %' AND active = 1"),
                  30);
    }
}

// No venue holds more than 50,000 elements of a section; such a section is passed over, the
// rest of the configuration applied.
TEST(ConfigApply, ASectionLongerThanAnyVenueHoldsIsPassedOver) {
    Db db = fixture_venue();
    const std::string tables_before = rows_text(db, "SELECT * FROM tables_rooms ORDER BY id");
    json tables = json::array();
    for (std::size_t i = 0; i <= kMaxConfigSectionElements; ++i)
        tables.push_back({{"name", "T" + std::to_string(i)}});
    ASSERT_TRUE(apply_config_snapshot(
        db, 4, {{"tables", tables}, {"general", {{"venue_name", "Bulut"}}}}));
    EXPECT_EQ(rows_text(db, "SELECT * FROM tables_rooms ORDER BY id"), tables_before);
    EXPECT_EQ(load_settings(db).venue_name, "Bulut");
}

}  // namespace
