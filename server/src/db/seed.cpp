/*
 * Fills a database with sample rows so that a new venue has something to work with. Control enters
 * at seed_defaults, which takes the connection once and walks the tables in a fixed order: tables,
 * menu, option groups, staff, payment methods. Each step first counts the rows of its own table
 * and then copies a constant array, or one fixed row, into it. The order matters for the option
 * groups, because they are attached to menu items that are looked up by name. The lookups and the
 * payment method count take an already locked connection, so they can run inside that one hold.
 */
#include "db/seed.hpp"

#include "db/config_marks.hpp"

#include <string_view>
#include <vector>

namespace korvel::db {

namespace {

struct SeedTable {
    const char* name;
    const char* zone;
    int seats;
};
// Hotel rooms are stored as the same kind of row as restaurant tables; the zone text is what sets
// them apart.
constexpr SeedTable kTables[] = {
    {"Table 1", "Main Hall", 4}, {"Table 2", "Main Hall", 4}, {"Table 3", "Main Hall", 2},
    {"Table 4", "Main Hall", 6}, {"Garden 1", "Garden", 4},   {"Garden 2", "Garden", 4},
    {"Room 101", "Hotel", 2},    {"Room 102", "Hotel", 2},    {"Suite 201", "Hotel", 4},
};

struct SeedItem {
    const char* name;
    const char* category;
    // Whole cents, so 22000 is 220.00 in the venue's currency.
    std::int64_t price_cents;
};
constexpr SeedItem kMenu[] = {
    {"Classic Burger", "Mains", 22000},  {"Margherita Pizza", "Mains", 24000},
    {"Grilled Chicken", "Mains", 28500}, {"Caesar Salad", "Starters", 16500},
    {"Lentil Soup", "Starters", 9500},   {"Tiramisu", "Desserts", 14500},
    {"Espresso", "Drinks", 7500},        {"Turkish Tea", "Drinks", 3500},
    {"Fresh Orange Juice", "Drinks", 9000},
};

struct SeedOption {
    const char* name;
    std::int64_t extra_price_cents;
};
// Holds a std::vector, so the arrays of groups below are plain const and are built at program
// start, unlike the constexpr arrays around them.
struct SeedGroup {
    const char* title;
    int is_required;
    int max_select;
    std::vector<SeedOption> options;
};

const SeedGroup kBurgerGroups[] = {
    {"Menü Boyutu Seçimi", 1, 1, {{"Orta Boy Menü", 0}, {"Büyük Boy Menü", 4500}}},
    {"İçecek Seçimi", 1, 1,
     {{"Kola (33 cl.)", 0}, {"Ayran (30 cl.)", 0}, {"Limonlu Gazoz (33 cl.)", 0}}},
    {"Sos & Ekstra Seçimi", 0, 3,
     {{"Ketçap", 0}, {"BBQ Sos", 1000}, {"Extra Cheddar Peyniri", 2500}}},
};
const SeedGroup kPizzaGroups[] = {
    {"Hamur Seçimi", 1, 1, {{"İnce Hamur", 0}, {"Klasik Hamur", 1500}}},
    {"Ekstra Malzemeler", 0, 4, {{"Extra Mozzarella", 3000}, {"Mısır", 1500}}},
};

struct SeedMethod {
    const char* name;
    int active;
};
// 'Açık Hesap' is the open-account method of customer tabs; it starts switched off.
constexpr SeedMethod kPaymentMethods[] = {
    {"Cash", 1},     {"Card", 1},     {"Multinet", 1},     {"Sodexo / Pluxee", 1},
    {"Ticket / Edenred", 1}, {"Setcard", 1}, {"Metropol", 1}, {"Havale / EFT", 1},
    {"Açık Hesap", 0},
};

// Shared by the full seeding and by the Cash and Card repair in seed_defaults, so both treat a
// conflicting row the same way: it is skipped without an error.
constexpr const char* kInsertPaymentMethod =
    "INSERT OR IGNORE INTO payment_methods (name, active) VALUES (?1, ?2)";

// Expects SQL that returns a single count. The queries passed in have no WHERE clause, so one row
// of any kind, an inactive menu item for example, makes the table count as filled.
bool table_empty(Connection& c, const char* count_sql) { return c.query_int64(count_sql) == 0; }

// Takes the array by reference so that its length N is deduced and the range loop covers exactly
// the groups declared above.
template <std::size_t N>
void insert_groups(Connection& c, std::int64_t item_id, const SeedGroup (&groups)[N]) {
    for (const SeedGroup& g : groups) {
        c.execute("INSERT INTO menu_option_groups (menu_item_id, title, is_required, max_select) "
                  "VALUES (?1, ?2, ?3, ?4)",
                  item_id, g.title, g.is_required, g.max_select);
        // Must be read before the options are inserted: each of those inserts moves the
        // connection's last rowid on to an option row, and later options would then point at the
        // wrong parent.
        const std::int64_t group_id = c.last_insert_rowid();
        for (const SeedOption& o : g.options) {
            c.execute("INSERT INTO menu_option_items (group_id, name, extra_price_cents) "
                      "VALUES (?1, ?2, ?3)",
                      group_id, o.name, o.extra_price_cents);
        }
    }
}

// The item's groups when the item exists; a missing item (renamed or deleted) is no error.
template <std::size_t N>
void seed_groups_for(Connection& c, std::int64_t (*find)(Connection&),
                     const SeedGroup (&groups)[N]) {
    // Declared outside the try block so that only the lookup is guarded. A DbError thrown by
    // insert_groups goes straight to the caller, even if it were a no_row error.
    std::int64_t id;
    try {
        id = find(c);
    } catch (const DbError& e) {
        // Only the missing row is accepted here; a locked, damaged or otherwise failing database
        // still stops the seeding.
        if (e.is_no_row()) return;
        throw;
    }
    insert_groups(c, id, groups);
}

}  // namespace

std::int64_t find_seed_burger_id(Connection& c) {
    return c.query_int64(
        "SELECT id FROM menu_items WHERE name = 'Classic Burger' AND active = 1 LIMIT 1");
}

std::int64_t find_seed_pizza_id(Connection& c) {
    return c.query_int64(
        "SELECT id FROM menu_items WHERE name = 'Margherita Pizza' AND active = 1 LIMIT 1");
}

std::int64_t count_payment_methods(Connection& c) {
    return c.query_int64("SELECT COUNT(*) FROM payment_methods");
}

void seed_defaults(const Db& db) {
    // A new database's defaults are no venue's settings: an empty cloud is seeded with them by
    // the first pull, and a business the cloud already holds takes the cloud's.
    const ConfigMarksPaused defaults;
    // Declared after the pause object, so it is destroyed first: the connection is released before
    // the pause ends.
    ConnLock lk = lock_conn(db);
    Connection& c = *lk;

    if (table_empty(c, "SELECT COUNT(*) FROM tables_rooms")) {
        for (const SeedTable& t : kTables) {
            c.execute("INSERT INTO tables_rooms (name, zone, seats) VALUES (?1, ?2, ?3)", t.name,
                      t.zone, t.seats);
        }
    }

    // Every other column keeps its default; drinks stay at 'Kitchen' here, since moving them
    // to the bar is a one-time migration of old menus.
    if (table_empty(c, "SELECT COUNT(*) FROM menu_items")) {
        for (const SeedItem& m : kMenu) {
            c.execute("INSERT INTO menu_items (name, category, price_cents) VALUES (?1, ?2, ?3)",
                      m.name, m.category, m.price_cents);
        }
    }

    // Runs after the menu block because the lookups need the sample items to be there. If neither
    // item is found, the table stays empty and the next call tries again. If only the burger is
    // found, its three groups fill the table, and the pizza is not tried again while they remain.
    if (table_empty(c, "SELECT COUNT(*) FROM menu_option_groups")) {
        seed_groups_for(c, find_seed_burger_id, kBurgerGroups);
        seed_groups_for(c, find_seed_pizza_id, kPizzaGroups);
    }

    if (table_empty(c, "SELECT COUNT(*) FROM staff_members")) {
        c.execute(
            "INSERT INTO staff_members (name, role, pin, can_pos, can_online, can_kds, "
            "can_reports, can_settings) VALUES ('Yönetici', 'Manager', '', 1, 1, 1, 1, 1)");
    }

    // Switched-off methods count too, so a venue that has deactivated all its methods does not get
    // the whole list again.
    if (count_payment_methods(c) == 0) {
        for (const SeedMethod& m : kPaymentMethods) {
            c.execute(kInsertPaymentMethod, m.name, m.active);
        }
    } else {
        // Cash and card must always exist; an existing row keeps its active flag.
        c.execute(kInsertPaymentMethod, "Cash", 1);
        c.execute(kInsertPaymentMethod, "Card", 1);
    }
}

}  // namespace korvel::db
