/*
 * Turns the answers of the setup wizard into a working venue. complete_setup opens one transaction
 * and passes its connection to three helpers: write_settings always runs, rebuild_floor only while
 * no order is active, and add_starter_menu only while the menu is empty. The helpers neither lock
 * nor commit, so their changes stand or fall together. The caches are emptied after the commit,
 * once the lock has been given back.
 */
#include "db/setup.hpp"

#include "db/config_marks.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "util/trim.hpp"

namespace korvel::db {
namespace {

// The fields are name, category, price in cents and station. The texts are views of string
// literals, which live as long as the program, so they can be handed out without copying.
constexpr std::array<WizardStarterItem, 6> kRestaurant{{
    {"Mercimek Çorbası", "Çorbalar", 9500, "Mutfak"},
    {"Adana Kebap", "Ana Yemekler", 34000, "Mutfak"},
    {"Tavuk Şiş", "Ana Yemekler", 29000, "Mutfak"},
    {"Çoban Salata", "Salatalar", 11000, "Mutfak"},
    {"Ayran", "İçecekler", 4500, "Bar"},
    {"Künefe", "Tatlılar", 18500, "Pastane"},
}};
constexpr std::array<WizardStarterItem, 5> kCafe{{
    {"Türk Kahvesi", "Sıcak İçecekler", 8500, "Bar"},
    {"Latte", "Sıcak İçecekler", 12500, "Bar"},
    {"Ice Americano", "Soğuk İçecekler", 13000, "Bar"},
    {"Kaşarlı Tost", "Atıştırmalıklar", 14500, "Mutfak"},
    {"San Sebastian Cheesecake", "Tatlılar", 19500, "Pastane"},
}};
constexpr std::array<WizardStarterItem, 5> kBakery{{
    {"Klasik Kruvasan", "Fırın", 9500, "Pastane"},
    {"Su Böreği Porsiyon", "Börekler", 14000, "Mutfak"},
    {"Çilekli Magnolia", "Tatlılar", 16000, "Pastane"},
    {"Demleme Çay", "İçecekler", 3500, "Bar"},
    {"Filtre Kahve", "İçecekler", 10500, "Bar"},
}};
constexpr std::array<WizardStarterItem, 4> kFastFood{{
    {"Klasik Burger", "Burgerler", 24500, "Mutfak"},
    {"Cheeseburger", "Burgerler", 27000, "Mutfak"},
    {"Çıtır Patates", "Yan Ürünler", 9500, "Mutfak"},
    {"Kutu Kola", "İçecekler", 6500, "Bar"},
}};

// Caps the rows one zone can create, whatever count the request carries.
constexpr std::int64_t kMaxTablesPerZone = 60;

// The fallback is used as given, without trimming. A currency of "  " becomes "₺", while " € "
// becomes "€".
std::string or_default(std::string_view text, std::string_view fallback) {
    std::string_view t = util::trim(text);
    return std::string(t.empty() ? fallback : t);
}

// The two counts of the wizard are guards, not data: a count that cannot be read counts as 0.
std::int64_t count_or_zero(Connection& conn, std::string_view sql) {
    try {
        return conn.query_int64(sql);
    } catch (const DbError&) {
        return 0;
    }
}

// Does not touch the language, the receipt footer or the happy hour times and category, which keep
// their stored values. The tax rate has a lower ceiling than in save_general_settings: 60 is
// stored as 50 here but would stay 60 there.
void write_settings(Connection& conn, const records::SetupWizardReq& w) {
    conn.execute(
        "UPDATE pos_settings SET venue_name = ?1, tax_rate_percent = ?2, currency_symbol = ?3, "
        "kds_enabled = ?4, cash_register_enabled = ?5, custom_section_enabled = ?6, "
        "happy_hour_enabled = ?7, wifi_ssid = ?8, wifi_password = ?9, google_review_url = ?10, "
        "happy_hour_percent = ?11, setup_completed = 1 WHERE id = 1",
        or_default(w.venue_name, "Korvel İşletme"),
        std::clamp<std::int64_t>(w.tax_rate_percent, 0, 50), or_default(w.currency_symbol, "₺"),
        w.kds_enabled, w.cash_register_enabled, w.custom_section_enabled, w.happy_hour_enabled,
        util::trimmed(w.wifi_ssid), util::trimmed(w.wifi_password),
        util::trimmed(w.google_review_url), std::clamp<std::int64_t>(w.happy_hour_percent, 1, 90));
}

void rebuild_floor(Connection& conn, const std::vector<records::SetupWizardZone>& zones) {
    // Orders of every status protect their table, closed ones included, so the history keeps its
    // table rows. This has to run before the loop, or it would delete the tables just added that
    // have no orders yet.
    conn.execute(
        "DELETE FROM tables_rooms WHERE is_custom = 0 AND id NOT IN "
        "(SELECT DISTINCT table_id FROM orders)");
    // Finds tables that survived the delete as well as rows inserted earlier in this same run. If
    // two zones are both called "Salon", the second one therefore reuses "Salon 1" and only
    // changes its seats.
    Statement find = conn.prepare(
        "SELECT id FROM tables_rooms WHERE LOWER(name) = LOWER(?1) AND LOWER(zone) = LOWER(?2) "
        "LIMIT 1");
    // A custom table with a matching name and zone is taken over as a regular one, so a later
    // rebuild may delete it if no order refers to it.
    Statement update =
        conn.prepare("UPDATE tables_rooms SET seats = ?1, is_custom = 0 WHERE id = ?2");
    Statement insert = conn.prepare(
        "INSERT INTO tables_rooms (name, zone, seats, is_custom) VALUES (?1, ?2, ?3, 0)");
    for (const auto& z : zones) {
        const std::string zone = util::trimmed(z.name);
        // Also catches a negative count. A skipped zone adds nothing, but the delete above has
        // already been done by then.
        if (zone.empty() || z.table_count < 1) continue;
        const std::int64_t seats = std::clamp<std::int64_t>(z.seats, 1, 20);
        // With a table_count of 75 the loop makes tables 1 to 60; a seats value of 0 becomes 1,
        // and 30 becomes 20.
        const std::int64_t count = std::min(z.table_count, kMaxTablesPerZone);
        for (std::int64_t n = 1; n <= count; ++n) {
            const std::string name = zone + " " + std::to_string(n);
            // A prepared statement has to be reset before it takes new values, and this one is
            // reused for each table.
            find.reset();
            find.bind_all(name, zone);
            if (find.step()) {
                // Copied out while find still stands on its row; the next round resets it.
                const std::int64_t id = find.int64(0);
                update.reset();
                update.bind_all(seats, id).run();
            } else {
                insert.reset();
                insert.bind_all(name, zone, seats).run();
            }
        }
    }
}

void add_starter_menu(Connection& conn, std::string_view concept_key) {
    auto items = wizard_starter_menu(concept_key);
    // An unknown concept leaves the menu empty and is not an error, so the rest of the setup still
    // goes through.
    if (items.empty()) return;
    Statement insert = conn.prepare(
        "INSERT INTO menu_items (name, category, price_cents, station, image_path) "
        "VALUES (?1, ?2, ?3, ?4, '')");
    for (const auto& item : items) {
        insert.reset();
        insert.bind_all(item.name, item.category, item.price_cents, item.station).run();
    }
}

}  // namespace

// The returned span points at the constant arrays above, so the caller may keep it without owning
// anything.
std::span<const WizardStarterItem> wizard_starter_menu(std::string_view concept_key) {
    if (concept_key == "restaurant") return kRestaurant;
    if (concept_key == "cafe") return kCafe;
    if (concept_key == "bakery") return kBakery;
    if (concept_key == "fastfood") return kFastFood;
    return {};
}

void complete_setup(const Db& db, const records::SetupWizardReq& wizard) {
    {
        // The first-run wizard is not pushed as a settings change: the first pull seeds an
        // empty cloud with it, and a business the cloud holds keeps the cloud's settings.
        const ConfigMarksPaused first_run;
        ConnLock lock = lock_conn(db);
        Connection& conn = *lock;
        // Declared after the lock, so it is destroyed first: an unfinished transaction is rolled
        // back while the connection is still held.
        Transaction tx(conn);
        write_settings(conn, wizard);
        // The floor stays as it is while any order is open: its tables must not move under it.
        const bool active_orders =
            count_or_zero(conn, "SELECT COUNT(*) FROM orders "
                                "WHERE status IN ('open', 'kitchen', 'ready')") > 0;
        if (!active_orders && !wizard.zones.empty()) rebuild_floor(conn, wizard.zones);
        if (count_or_zero(conn, "SELECT COUNT(*) FROM menu_items") == 0)
            add_starter_menu(conn, wizard.concept_);
        // Nothing above is kept until this line; an exception from any step leaves the block
        // before it.
        tx.commit();
    }
    invalidate_settings_cache(db);
    invalidate_menu_cache(db);
}

void mark_setup_completed(const Db& db) {
    ConnLock lock = lock_conn(db);
    // The settings cache can stay as it is, because PosSettings does not carry this flag.
    lock->execute("UPDATE pos_settings SET setup_completed = 1 WHERE id = 1");
}

}  // namespace korvel::db
