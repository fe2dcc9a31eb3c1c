// Opening, creating and migrating business databases.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include <sqlite3.h>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "db_core_fixture.hpp"

namespace korvel::db {
namespace {

using testing::count;
using testing::raw_connection;
using testing::TempDir;

// The full set of tables a new database must have. It is compared for equality, so a table added
// to or removed from the schema has to be changed here too. dump() also walks this set, which
// means a table missing here would not be compared between two states.
const std::set<std::string> kTables = {
    "pos_settings",      "tables_rooms",     "menu_items",       "menu_option_groups",
    "menu_option_items", "kitchen_stations", "staff_members",    "printers",
    "printer_settings",  "receipt_routing_rules", "payment_methods", "orders",
    "order_items",       "order_payments",   "online_orders",    "marketplace_integrations",
    "shifts",            "cash_movements",   "customers",        "customer_tabs",
    "sync_outbox",       "applied_cloud_events", "report_day_state", "report_day_rows",  "report_day_stale",
    "public_order_keys",
    "config_marks",
};

// The named indexes of a new database, again compared for equality. The ones SQLite creates by
// itself for UNIQUE and PRIMARY KEY constraints are not listed, because schema_names filters out
// names that begin with "sqlite_".
const std::set<std::string> kIndexes = {
    "idx_orders_cloud_event_id", "idx_online_orders_ext",  "idx_orders_table_status",
    "idx_orders_status",         "idx_order_items_order",  "idx_payments_order",
    "idx_opt_groups_item",       "idx_opt_items_group",    "idx_sync_outbox_synced",
    "idx_online_orders_status",  "idx_orders_status_day",  "idx_order_items_comp",
    "idx_payments_method_time",  "idx_customer_tabs_customer", "idx_customer_tabs_status",
    "idx_cash_movements_shift",  "idx_order_items_report", "idx_payments_order_method",
    "idx_sync_outbox_synced_type", "idx_customer_tabs_uid", "idx_customers_name_fold",
    "idx_customers_phone",       "idx_public_order_keys_created", "idx_public_order_keys_order",
};

// Reads the names of one kind of object, "table" or "index", from SQLite's own catalogue. The
// result is a set, so the order in which objects were created does not matter to the comparison.
std::set<std::string> schema_names(const Db& db, const char* type) {
    ConnLock lk = lock_conn(db);
    Statement st = lk->prepare(
        "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
    st.bind_all(type);
    std::set<std::string> out;
    while (st.step()) out.insert(st.text(0));
    return out;
}

// Gives the column names in table order, so tests can notice a column that was added in another
// place than the end.
std::vector<std::string> columns(const Db& db, const char* table) {
    ConnLock lk = lock_conn(db);
    return map_column_names(*lk, table);
}

// Every table with all of its rows, as text, to compare two states of a database.
std::string dump(const Db& db) {
    std::string out;
    for (const auto& t : kTables) {
        // The lock is taken anew for each table and released at the end of the pass, so a caller
        // must not count on the whole dump being one snapshot if others write meanwhile.
        ConnLock lk = lock_conn(db);
        // Sorting by the first column keeps the text from depending on the order in which SQLite
        // happens to scan the table.
        Statement st = lk->prepare("SELECT * FROM " + t + " ORDER BY 1");
        out += "[" + t + "]\n";
        while (st.step()) {
            for (int i = 0; i < st.column_count(); ++i) {
                // NULL has to be tested first, since sqlite3_column_text returns a null pointer
                // for it and a std::string cannot be built from that. It also keeps NULL apart
                // from an empty text, which adds nothing before its '|'.
                out += st.is_null(i) ? "NULL" : std::string(reinterpret_cast<const char*>(
                                                    sqlite3_column_text(st.raw(), i)));
                out += '|';
            }
            out += '\n';
        }
    }
    return out;
}

TEST(OpenDatabase, NewFileAndMemoryGetFullSchemaAndSeed) {
    TempDir dir;
    // The file and the in-memory database go through the same checks, so the two ways of opening
    // cannot drift apart in schema or seed.
    for (const std::string& path : {dir.file("korvel.db"), std::string(":memory:")}) {
        SCOPED_TRACE(path);
        Db db = open_database(path);
        EXPECT_EQ(schema_names(db, "table"), kTables);
        EXPECT_EQ(schema_names(db, "index"), kIndexes);

        struct Expect {
            const char* sql;
            std::int64_t n;
        };
        // Each statement puts the expected values in its WHERE clause and counts the rows that
        // meet them all, so one wrong default lowers the count. Where a second statement counts
        // the whole table, as for kitchen_stations, it rules out extra rows beside the expected
        // ones.
        const Expect cases[] = {
            {"SELECT COUNT(*) FROM pos_settings WHERE id = 1 AND venue_name = 'Korvel' AND "
             "tax_rate_percent = 10 AND currency_symbol = '₺' AND receipt_footer = 'Thank you "
             "for your visit!' AND setup_completed = 0 AND language = 'tr' AND kds_enabled = 1 "
             "AND storefront_eta_min = 30 AND happy_hour_start = '14:00'",
             1},
            {"SELECT COUNT(*) FROM printer_settings WHERE receipt_printer_name = 'Default System "
             "Printer' AND paper_width = '80mm' AND kitchen_printer_ip = '' AND auto_print = 0 "
             "AND auto_print_kitchen = 1 AND auto_print_online = 1",
             1},
            {"SELECT COUNT(*) FROM kitchen_stations WHERE name IN ('Kitchen', 'Bar', 'Pastry')", 3},
            {"SELECT COUNT(*) FROM kitchen_stations", 3},
            {"SELECT COUNT(*) FROM marketplace_integrations WHERE enabled = 0 AND provider IN "
             "('yemeksepeti', 'trendyol', 'getir')",
             3},
            {"SELECT COUNT(*) FROM tables_rooms", 9},
            {"SELECT COUNT(*) FROM tables_rooms WHERE id = 9 AND name = 'Suite 201' AND zone = "
             "'Hotel' AND seats = 4 AND is_custom = 0 AND reserved_note = ''",
             1},
            {"SELECT COUNT(*) FROM menu_items", 9},
            // The sample drinks keep the default station.
            {"SELECT COUNT(*) FROM menu_items WHERE station = 'Kitchen' AND stock_qty = -1", 9},
            {"SELECT COUNT(*) FROM menu_option_groups", 5},
            {"SELECT COUNT(*) FROM menu_option_items", 12},
            {"SELECT COUNT(*) FROM menu_option_groups g JOIN menu_items m ON m.id = "
             "g.menu_item_id WHERE m.name = 'Classic Burger'",
             3},
            {"SELECT COUNT(*) FROM menu_option_items o JOIN menu_option_groups g ON g.id = "
             "o.group_id WHERE g.title = 'Sos & Ekstra Seçimi' AND g.max_select = 3 AND "
             "o.name = 'Extra Cheddar Peyniri' AND o.extra_price_cents = 2500",
             1},
            {"SELECT COUNT(*) FROM staff_members WHERE name = 'Yönetici' AND role = 'Manager' AND "
             "pin = '' AND active = 1 AND can_pos + can_online + can_kds + can_reports + "
             "can_settings = 5",
             1},
            {"SELECT COUNT(*) FROM payment_methods", 9},
            {"SELECT COUNT(*) FROM payment_methods WHERE active = 1", 8},
            {"SELECT COUNT(*) FROM payment_methods WHERE name = 'Açık Hesap' AND active = 0", 1},
        };
        for (const auto& c : cases) EXPECT_EQ(count(db, c.sql), c.n) << c.sql;
    }
}

TEST(OpenDatabase, NewTablesHaveColumnsInDeclaredOrder) {
    Db db = open_database(":memory:");
    // The whole list is compared in order, so a new column must be added here at the position the
    // schema gives it.
    EXPECT_EQ(columns(db, "order_items"),
              (std::vector<std::string>{"id", "order_id", "menu_item_id", "name_snapshot",
                                        "options_text", "item_note", "unit_price_cents",
                                        "quantity", "is_comp", "paid_qty", "stock_taken",
                                        "kitchen_sent_qty", "kitchen_new_qty"}));
    EXPECT_EQ(columns(db, "orders"),
              (std::vector<std::string>{"id", "table_id", "status", "payment_method",
                                        "discount_cents", "tip_cents", "guest_name", "note",
                                        "server_name", "total_cents", "created_at", "updated_at",
                                        "cloud_event_id", "void_reason", "tax_rate_percent",
                                        "kitchen_moved_from"}));
    // For this wide table the number of columns and the last name stand in for the full list; a
    // column added at the end changes both.
    EXPECT_EQ(columns(db, "pos_settings").size(), 30u);
    EXPECT_EQ(columns(db, "pos_settings").back(), "storefront_pull");
    EXPECT_EQ(columns(db, "staff_members").back(), "can_settings");
}

TEST(OpenDatabase, MemoryOnlyForTheExactText) {
    Db a = open_database(":memory:");
    Db b = open_database(":memory:");
    {
        // Each open of ":memory:" must give a separate database: the row added to the first raises
        // its count from 9 to 10, while the second stays at 9.
        ConnLock lk = lock_conn(a);
        lk->exec("DELETE FROM order_payments; INSERT INTO tables_rooms (name, zone) VALUES ('X', 'Y')");
    }
    EXPECT_EQ(count(a, "SELECT COUNT(*) FROM tables_rooms"), 10);
    EXPECT_EQ(count(b, "SELECT COUNT(*) FROM tables_rooms"), 9);

    TempDir dir;
    const auto cwd = std::filesystem::current_path();
    // The names below are relative paths, so the working directory is moved into the temporary one
    // for the files to land there. It is set back after the loop, before the directory object goes
    // out of scope.
    std::filesystem::current_path(dir.path);
    for (const char* name : {" :memory:", ":MEMORY:", ":memory: "}) {
        // These differ from ":memory:" only by a blank or by case, and each must create a real
        // file. The handle is dropped at once, since only the file's existence matters.
        open_database(name);
        EXPECT_TRUE(std::filesystem::exists(dir.path / name)) << name;
    }
    std::filesystem::current_path(cwd);
}

TEST(OpenDatabase, RefusesBadPathsAndNonDatabases) {
    TempDir dir;
    // 4096 bytes of 'x' make a file that exists and can be opened but has no SQLite header.
    const std::string junk = dir.file("junk.db");
    std::ofstream(junk) << std::string(4096, 'x');

    struct Case {
        std::string path;
        DbErrorKind kind;
    };
    // The explicit length 6 keeps the zero byte inside the string; built from the literal alone,
    // the path would end after "a". The next path is not valid UTF-8. Both are refused as bad
    // paths, while the junk file and the missing parent directory are reported as engine errors.
    const Case cases[] = {
        {junk, DbErrorKind::engine},
        {std::string("a\0b.db", 6), DbErrorKind::bad_path},
        {"\xff\xfe.db", DbErrorKind::bad_path},
        {dir.file("no/such/dir/x.db"), DbErrorKind::engine},
    };
    for (const auto& c : cases) {
        try {
            open_database(c.path);
            ADD_FAILURE() << "opened " << c.path;
        } catch (const DbError& e) {
            EXPECT_EQ(e.kind, c.kind) << c.path << ": " << e.what();
        }
    }
    try {
        open_database(junk);
    } catch (const DbError& e) {
        // The low byte of an extended SQLite result code is the primary code, so the mask makes
        // the check hold for either form.
        EXPECT_EQ(e.code & 0xff, SQLITE_NOTADB);
        EXPECT_STREQ(e.what(), "file is not a database");
    }
}

TEST(OpenDatabase, FileGetsWalAndForeignKeys) {
    TempDir dir;
    Db db = open_database(dir.file("k.db"));
    // Apart from the journal mode, these settings belong to the connection and are not stored in
    // the file, so they are read on the very connection that open_database returned.
    ConnLock lk = lock_conn(db);
    EXPECT_EQ(lk->query_text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(lk->query_int64("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(lk->query_int64("PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(lk->query_int64("PRAGMA cache_size"), -16000);
    EXPECT_EQ(lk->query_int64("PRAGMA temp_store"), 2);
}

// A database another connection holds locked (a second worker opening the same business at
// the same moment, a process still closing after a restart) is waited for like any write, not
// refused with "database is locked".
TEST(OpenDatabase, WaitsForALockHeldByAnotherConnection) {
    TempDir dir;
    const std::string path = dir.file("k.db");
    { Connection c = raw_connection(path); c.exec("CREATE TABLE t (x); PRAGMA journal_mode = DELETE;"); }
    Connection holder = raw_connection(path);
    // The file was put in rollback journal mode above, where an exclusive transaction keeps out
    // readers as well as writers. In WAL mode readers would still get in, and the open might not
    // have to wait at all.
    holder.exec("BEGIN EXCLUSIVE");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.exec("COMMIT");
    });
    const auto t0 = std::chrono::steady_clock::now();
    // A DbError is turned into a test failure here so that the code still reaches join();
    // destroying a thread that is still joinable would end the whole process.
    try {
        Db db = open_database(path);
        EXPECT_EQ(lock_conn(db)->query_text("PRAGMA journal_mode"), "wal");
    } catch (const DbError& e) {
        ADD_FAILURE() << e.what();
    }
    // The lock is held for 300 ms, but the clock starts only after the thread does, so 250 ms
    // leaves some slack. A quicker open would mean that it never waited for the lock.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
    release.join();
}

// Opens one file four times. The handles of the earlier opens live in blocks of their own, so each
// is gone before the file is opened again and the changes have to come back from disk.
TEST(OpenDatabase, ReopenChangesOnlyRestoredRows) {
    TempDir dir;
    const std::string path = dir.file("k.db");
    std::string before;
    {
        Db db = open_database(path);
        ConnLock lk = lock_conn(db);
        // The order and its line are business data that a reopen must leave alone. 'Cash' is
        // switched off to show later that a standard row the user changed is not reset.
        lk->exec(R"sql(
            INSERT INTO orders (table_id, created_at, updated_at) VALUES (1, 't', 't');
            INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, quantity)
                VALUES (1, 1, 'Classic Burger', 22000, 2);
            UPDATE payment_methods SET active = 0 WHERE name = 'Cash';
        )sql");
    }
    {
        Db db = open_database(path);
        // The baseline is taken after the second open, so what is compared is one plain reopen
        // against the next.
        before = dump(db);
    }
    {
        Db db = open_database(path);
        // dump() takes the connection lock itself for each table, so it runs before this block
        // takes lk.
        EXPECT_EQ(dump(db), before);
        // Guards against two dumps that agree only because the row is missing from both. In column
        // order the text reads name, empty options, empty note, price 22000 and quantity 2; the
        // two empty fields give the three bars in a row.
        EXPECT_NE(before.find("Classic Burger|||22000|2|"), std::string::npos);
        // What the open restores: deleted standard rows and the former venue names.
        ConnLock lk = lock_conn(db);
        lk->exec(R"sql(
            DELETE FROM kitchen_stations WHERE name = 'Pastry';
            DELETE FROM marketplace_integrations WHERE provider = 'getir';
            DELETE FROM payment_methods WHERE name = 'Card';
            DELETE FROM printer_settings;
            DELETE FROM staff_members;
        )sql");
    }
    Db db = open_database(path);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM kitchen_stations WHERE name = 'Pastry'"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM marketplace_integrations WHERE provider = 'getir'"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM payment_methods WHERE name = 'Card' AND active = 1"), 1);
    // Only missing rows are put back: 'Cash' still exists, so it keeps the active = 0 it was given
    // before.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM payment_methods WHERE name = 'Cash' AND active = 0"), 1);
    // Nine is the seeded number, so 'Card' came back once and no other method was doubled.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM payment_methods"), 9);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM printer_settings WHERE id = 1"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM staff_members WHERE name = 'Yönetici'"), 1);
}

TEST(OpenDatabase, FormerVenueNamesAndSettingsRowComeBack) {
    TempDir dir;
    const std::string path = dir.file("k.db");
    for (const char* name : {"Tinka", "Morla", "Balrun"}) {
        {
            Db db = open_database(path);
            ConnLock lk = lock_conn(db);
            // The handle and its lock end with this block, and the open that follows has to turn
            // the stored former name into 'Korvel'.
            lk->execute("UPDATE pos_settings SET venue_name = ?1", name);
        }
        Db db = open_database(path);
        ConnLock lk = lock_conn(db);
        EXPECT_EQ(lk->query_text("SELECT venue_name FROM pos_settings"), "Korvel") << name;
        // Leaves the file without a settings row, so the first open of the next pass has to create
        // it again before the UPDATE can change anything. After the last pass the open below the
        // loop does this and is checked for it.
        lk->exec("DELETE FROM pos_settings");
    }
    Db db = open_database(path);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM pos_settings WHERE id = 1 AND venue_name = 'Korvel'"), 1);
}

TEST(OpenDatabase, ForeignKeysAndUniqueIndexesHold) {
    Db db = open_database(":memory:");
    ConnLock lk = lock_conn(db);
    // The lock is held to the end of the test, so the counts below are given this connection
    // instead of the Db.
    Connection& c = *lk;
    // Order 1 gets a line, a payment and a customer tab for the cascade checks at the end. Two
    // orders without a cloud_event_id and two online orders without an external id must both be
    // accepted, which shows that the unique indexes do not treat missing ids as duplicates.
    c.exec(R"sql(
        INSERT INTO orders (table_id, created_at, updated_at, cloud_event_id) VALUES (1, 't', 't', 'ev1');
        INSERT INTO orders (table_id, created_at, updated_at) VALUES (1, 't', 't');
        INSERT INTO orders (table_id, created_at, updated_at) VALUES (1, 't', 't');
        INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, quantity)
            VALUES (1, 3, 'Grilled Chicken', 28500, 1);
        INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) VALUES (1, 'Cash', 5, 't');
        INSERT INTO customers (name, created_at) VALUES ('A', 't');
        INSERT INTO customer_tabs (customer_id, order_id, amount_cents, created_at) VALUES (1, 1, 5, 't');
        INSERT INTO shifts (opened_by, opened_at) VALUES ('x', 't');
        INSERT INTO cash_movements (shift_id, kind, amount_cents, created_at) VALUES (1, 'in', 5, 't');
        INSERT INTO online_orders (customer_name, customer_phone, created_at, updated_at) VALUES ('a', '1', 't', 't');
        INSERT INTO online_orders (customer_name, customer_phone, created_at, updated_at) VALUES ('a', '1', 't', 't');
        INSERT INTO online_orders (customer_name, customer_phone, created_at, updated_at, external_source, external_order_id)
            VALUES ('a', '1', 't', 't', 'getir', 'G1');
    )sql");

    // Statements that break a foreign key or a uniqueness rule, or that add a second settings row.
    // Each runs by itself and must change nothing, since the next ones and the counts below rely
    // on the same rows.
    const char* refused[] = {
        "INSERT INTO orders (table_id, created_at, updated_at, cloud_event_id) VALUES (1, 't', 't', 'ev1')",
        "INSERT INTO online_orders (customer_name, customer_phone, created_at, updated_at, external_source, "
        "external_order_id) VALUES ('b', '2', 't', 't', 'getir', 'G1')",
        "DELETE FROM menu_items WHERE id = 3",   // a line still points at it
        "DELETE FROM tables_rooms WHERE id = 1", // orders still point at it
        "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, quantity) "
        "VALUES (1, 3, 'Grilled Chicken', 28500, 1)",
        "INSERT INTO pos_settings (id) VALUES (2)",
    };
    for (const char* sql : refused) {
        EXPECT_THROW(c.exec(sql), DbError) << sql;
    }

    // No order line points at this item, so the delete is allowed, and it cascades through two
    // levels: its 3 groups go, leaving 2 of 5, and the options of those groups go with them,
    // leaving 4 of 12.
    c.exec("DELETE FROM menu_items WHERE name = 'Classic Burger'");
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM menu_option_groups"), 2);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM menu_option_items"), 4);
    c.exec("DELETE FROM orders WHERE id = 1");
    // The three counts are added up because each must be zero; only order 1 had any such rows, so
    // one left behind in any of the tables makes the sum positive.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM order_items") + count(c, "SELECT COUNT(*) FROM order_payments") +
                  count(c, "SELECT COUNT(*) FROM customer_tabs"),
              0);
    // The cash movement inserted above belongs to the only shift and must go with it.
    c.exec("DELETE FROM shifts");
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM cash_movements"), 0);
}

}  // namespace
}  // namespace korvel::db
