// Databases written by earlier versions: hand-built old schemas that must migrate with every
// row kept.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "db_core_fixture.hpp"
#include "util/secret_hash.hpp"

namespace korvel::db {
namespace {

using testing::count;
using testing::raw_connection;
using testing::TempDir;

// The oldest layout we still meet in the field: no options on lines, no order details, no menu
// stations, no staff rights, no printing switches, settings without the module columns.
constexpr const char* kOldSchema = R"sql(
CREATE TABLE tables_rooms (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
    zone TEXT NOT NULL, seats INTEGER NOT NULL DEFAULT 4);
CREATE TABLE menu_items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
    category TEXT NOT NULL, price_cents INTEGER NOT NULL, active INTEGER NOT NULL DEFAULT 1);
CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT,
    table_id INTEGER NOT NULL REFERENCES tables_rooms(id), status TEXT NOT NULL DEFAULT 'open',
    payment_method TEXT NOT NULL DEFAULT '', total_cents INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE order_items (id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
    menu_item_id INTEGER NOT NULL REFERENCES menu_items(id), name_snapshot TEXT NOT NULL,
    unit_price_cents INTEGER NOT NULL, quantity INTEGER NOT NULL,
    UNIQUE(order_id, menu_item_id));
CREATE TABLE pos_settings (id INTEGER PRIMARY KEY CHECK (id = 1),
    venue_name TEXT NOT NULL DEFAULT 'Korvel', tax_rate_percent INTEGER NOT NULL DEFAULT 10,
    currency_symbol TEXT NOT NULL DEFAULT '₺',
    receipt_footer TEXT NOT NULL DEFAULT 'Thank you for your visit!');
CREATE TABLE shifts (id INTEGER PRIMARY KEY AUTOINCREMENT, opened_by TEXT NOT NULL,
    opening_cash_cents INTEGER NOT NULL DEFAULT 0, closing_cash_cents INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'open', opened_at TEXT NOT NULL,
    closed_at TEXT NOT NULL DEFAULT '');
CREATE TABLE staff_members (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'Waiter', active INTEGER NOT NULL DEFAULT 1);
CREATE TABLE printer_settings (id INTEGER PRIMARY KEY CHECK (id = 1),
    receipt_printer_name TEXT NOT NULL DEFAULT 'Default System Printer',
    paper_width TEXT NOT NULL DEFAULT '80mm', kitchen_printer_ip TEXT NOT NULL DEFAULT '',
    auto_print INTEGER NOT NULL DEFAULT 0);
CREATE TABLE online_orders (id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_type TEXT NOT NULL DEFAULT 'Delivery', customer_name TEXT NOT NULL,
    customer_phone TEXT NOT NULL, delivery_address TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'new',
    payment_method TEXT NOT NULL DEFAULT 'Cash on Delivery',
    subtotal_cents INTEGER NOT NULL DEFAULT 0, tax_cents INTEGER NOT NULL DEFAULT 0,
    total_cents INTEGER NOT NULL DEFAULT 0, items_json TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE customers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
    phone TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL);
CREATE TABLE customer_tabs (id INTEGER PRIMARY KEY AUTOINCREMENT,
    customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
    order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
    table_name TEXT NOT NULL DEFAULT '', amount_cents INTEGER NOT NULL,
    paid_cents INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'open',
    created_at TEXT NOT NULL, settled_at TEXT NOT NULL DEFAULT '');

INSERT INTO tables_rooms (name, zone) VALUES ('Bahçe 1', 'Garden'), ('Bar 1', 'Main');
INSERT INTO menu_items (name, category, price_cents) VALUES
    ('Cola', 'Drinks', 500), ('Water', 'BEVERAGES', 300), ('Beer', 'Bar', 900),
    ('Soup', 'Mains', 1200), ('Cake', 'Desserts', 800);
INSERT INTO orders (table_id, status, total_cents, created_at, updated_at) VALUES
    (1, 'closed', 1700, 't1', 't1'), (2, 'open', 0, 't2', 't2');
INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, quantity) VALUES
    (1, 1, 'Cola', 500, 1), (1, 4, 'Soup', 1200, 1), (2, 2, 'Water', 300, 3),
    (2, 5, 'Cake', 800, 1);
-- A line whose menu item is long gone, and a deleted top line whose id must not come back.
INSERT INTO order_items (id, order_id, menu_item_id, name_snapshot, unit_price_cents, quantity)
    VALUES (7, 2, 99, 'Old Special', 1000, 2), (8, 2, 3, 'Beer', 900, 1);
DELETE FROM order_items WHERE id = 8;
INSERT INTO pos_settings (id, venue_name, tax_rate_percent) VALUES (1, 'Tinka', 18);
INSERT INTO shifts (opened_by, opened_at) VALUES ('Ayşe', 't0');
INSERT INTO staff_members (name, role) VALUES ('M', 'Manager'), ('K', 'Kitchen'),
    ('W', 'Waiter'), ('C', 'Cashier'), ('R', 'Reception'), ('Chef', 'Chef'), ('lower', 'manager');
INSERT INTO printer_settings (id, receipt_printer_name, auto_print) VALUES (1, 'EPSON', 1);
INSERT INTO online_orders (customer_name, customer_phone, total_cents, created_at, updated_at)
    VALUES ('Ali', '555', 4200, 't', 't');
INSERT INTO customers (name, phone, created_at) VALUES ('Veli', '444', 't');
INSERT INTO customer_tabs (customer_id, order_id, amount_cents, created_at) VALUES (1, 1, 1700, 't');
)sql";

// Fills old.db through a raw connection, so the file still holds the old layout when a test hands
// the path to open_database. The text in extra runs after kOldSchema on the same connection and
// can therefore alter the tables and rows made there. The connection is a local, so its destructor
// runs on return, before the caller opens the file.
std::string build_old(const TempDir& dir, const char* extra = "") {
    const std::string path = dir.file("old.db");
    Connection c = raw_connection(path);
    c.exec(kOldSchema);
    c.exec(extra);
    return path;
}

// A single open has to do the whole upgrade. The table of queries checks kept values and new
// defaults, and the insert at the end checks the id counter, which no query on the rows would
// show.
TEST(Migration, OldSchemaKeepsEveryRowAndGainsNewColumns) {
    TempDir dir;
    // dir is declared before db and is therefore destroyed after it, so the directory object
    // outlives the open database.
    Db db = open_database(build_old(dir));

    // The query must give one integer, which is compared with n. Two cases read a stored value,
    // total_cents and setup_completed; the others count rows, with several columns in one WHERE,
    // so a single wrong column lowers the count.
    struct Expect {
        const char* sql;
        std::int64_t n;
    };
    // The numbers follow from the rows in kOldSchema. Lines: four from the first insert, plus 7
    // and 8, minus the deleted 8, gives 5. Stations: Drinks, BEVERAGES (in capitals) and Bar give
    // 3 items at the bar, Soup and Cake the 2 in the kitchen. A new idx_ index changes the 24 here
    // and also the 22 in the duplicate events test.
    const Expect cases[] = {
        // Lines: every row, with its id, and the new columns at their defaults.
        {"SELECT COUNT(*) FROM order_items", 5},
        {"SELECT COUNT(*) FROM order_items WHERE options_text = '' AND item_note = '' AND "
         "is_comp = 0 AND paid_qty = 0",
         5},
        {"SELECT COUNT(*) FROM order_items WHERE id = 7 AND menu_item_id = 99 AND "
         "name_snapshot = 'Old Special' AND unit_price_cents = 1000 AND quantity = 2",
         1},
        {"SELECT COUNT(*) FROM order_items WHERE id = 3 AND order_id = 2 AND quantity = 3", 1},
        {"SELECT COUNT(*) FROM sqlite_master WHERE name = 'order_items_old'", 0},
        // Orders and their new details.
        {"SELECT COUNT(*) FROM orders WHERE discount_cents = 0 AND tip_cents = 0 AND note = '' "
         "AND guest_name = '' AND server_name = 'Cashier' AND cloud_event_id IS NULL AND "
         "void_reason = ''",
         2},
        {"SELECT total_cents FROM orders WHERE id = 1", 1700},
        // Drinks moved to the bar when stations arrived, the rest went to the kitchen.
        {"SELECT COUNT(*) FROM menu_items WHERE station = 'Bar'", 3},
        {"SELECT COUNT(*) FROM menu_items WHERE station = 'Kitchen' AND category IN ('Mains', "
         "'Desserts')",
         2},
        {"SELECT COUNT(*) FROM menu_items WHERE is_available = 1 AND stock_qty = -1 AND "
         "image_path = ''",
         5},
        // The seed leaves a used menu alone.
        {"SELECT COUNT(*) FROM menu_items", 5},
        {"SELECT COUNT(*) FROM tables_rooms WHERE is_custom = 0 AND reserved_note = ''", 2},
        // Old venue: set up already, rename undone, its own tax rate kept.
        {"SELECT setup_completed FROM pos_settings WHERE id = 1", 1},
        {"SELECT COUNT(*) FROM pos_settings WHERE venue_name = 'Korvel' AND tax_rate_percent = "
         "18 AND language = 'tr' AND kds_enabled = 1",
         1},
        {"SELECT COUNT(*) FROM printer_settings WHERE receipt_printer_name = 'EPSON' AND "
         "auto_print = 1 AND auto_print_kitchen = 1 AND auto_print_online = 1",
         1},
        {"SELECT COUNT(*) FROM shifts WHERE shift_uid = '' AND opened_by = 'Ayşe'", 1},
        {"SELECT COUNT(*) FROM customers WHERE address = '' AND stamps = 0 AND phone = '444'", 1},
        {"SELECT COUNT(*) FROM customer_tabs WHERE tab_uid = '' AND amount_cents = 1700", 1},
        {"SELECT COUNT(*) FROM online_orders WHERE external_source = '' AND "
         "external_order_id = '' AND total_cents = 4200",
         1},
        {"SELECT COUNT(*) FROM staff_members WHERE pin = ''", 7},
        {"SELECT COUNT(*) FROM kitchen_stations", 3},
        {"SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'", 24},
    };
    // EXPECT goes on after a miss, so one run reports every wrong case together with its SQL.
    for (const auto& c : cases) EXPECT_EQ(count(db, c.sql), c.n) << c.sql;

    // A new line never reuses an id that the old table had handed out (8 was deleted).
    ConnLock lk = lock_conn(db);
    // No id is given, so SQLite takes the next one from the AUTOINCREMENT counter. Order 1 holds
    // items 1 and 4, so a line for item 5 does not collide with the line key.
    lk->exec("INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, "
             "quantity) VALUES (1, 5, 'Cake', 800, 1)");
    // The largest id left in the table is 7, so a rebuild that lost the counter would hand out 8
    // here. Only a counter carried over as 8 gives 9.
    EXPECT_EQ(lk->last_insert_rowid(), 9);
}

// The same file is opened twice against one table of expected rights. The first open adds the five
// columns and fills them from the role; the UPDATE at the end of the pass then makes M a Kitchen
// member. If the next open derived the rights again, M would fall from 1,1,1,1,1 to 0,0,1,0,0 and
// the second pass would fail.
TEST(Migration, StaffRightsFollowTheRoleOnce) {
    TempDir dir;
    const std::string path = build_old(dir);
    struct Rights {
        const char* name;
        int pos, online, kds, reports, settings;
    };
    // Manager gets all five rights, Kitchen only kds, and Waiter pos, online and kds. The other
    // role texts in kOldSchema, Chef and the lower-case manager among them, get everything except
    // settings.
    const Rights want[] = {
        {"M", 1, 1, 1, 1, 1},     {"K", 0, 0, 1, 0, 0},    {"W", 1, 1, 1, 0, 0},
        {"C", 1, 1, 1, 1, 0},     {"R", 1, 1, 1, 1, 0},    {"Chef", 1, 1, 1, 1, 0},
        {"lower", 1, 1, 1, 1, 0},  // role texts compare exactly
    };
    // db and its lock are local to the pass, lock released first, so the second pass runs a
    // complete new open and does not reuse the first handle.
    for (int open = 0; open < 2; ++open) {
        Db db = open_database(path);
        ConnLock lk = lock_conn(db);
        for (const auto& r : want) {
            Statement st = lk->prepare(
                "SELECT can_pos, can_online, can_kds, can_reports, can_settings FROM "
                "staff_members WHERE name = ?1");
            st.bind_all(r.name);
            st.first_row();
            // Comparing the five rights as one vector makes a failure print the whole set, and the
            // text after it tells which member and which of the two opens was wrong.
            EXPECT_EQ((std::vector<std::int64_t>{st.int64(0), st.int64(1), st.int64(2),
                                                 st.int64(3), st.int64(4)}),
                      (std::vector<std::int64_t>{r.pos, r.online, r.kds, r.reports, r.settings}))
                << r.name << " open " << open;
        }
        // A later change of role changes no rights at the next open.
        lk->exec("UPDATE staff_members SET role = 'Kitchen' WHERE name = 'M'");
    }
}

// kOldSchema has no station column, so a first open must add it before the items can be given
// stations of their own. The second open is the one under test.
TEST(Migration, StationsNamedByItemsAreAdded) {
    TempDir dir;
    const std::string path = build_old(dir);
    {
        Db db = open_database(path);
        ConnLock lk = lock_conn(db);
        // Each statement prepares one case for the next open: a name with blanks around it, which
        // must be added trimmed; a name of blanks only, which must add nothing; and a deleted
        // station that Cola, Water and Beer still name.
        lk->exec("UPDATE menu_items SET station = '  Grill  ' WHERE name = 'Soup';"
                 "UPDATE menu_items SET station = '   ' WHERE name = 'Cake';"
                 "DELETE FROM kitchen_stations WHERE name = 'Bar'");
    }
    // The block above has ended, so its lock and handle are gone and this open starts from what
    // was stored in the file.
    Db db = open_database(path);
    ConnLock lk = lock_conn(db);
    Statement st = lk->prepare("SELECT name FROM kitchen_stations ORDER BY name");
    std::vector<std::string> names;
    while (st.step()) names.push_back(st.text(0));
    // Grill comes from Soup, and Bar is back while the three drinks still name it. After the
    // updates no item names Kitchen or Pastry, so their presence shows that stations without items
    // are kept.
    EXPECT_EQ(names, (std::vector<std::string>{"Bar", "Grill", "Kitchen", "Pastry"}));
}

// Both orders carry the same cloud event id, and two online orders share their source and external
// id, so an index that demands unique values cannot be built on either. The open must still
// succeed and keep all these rows instead of dropping one of each pair.
TEST(Migration, DuplicateCloudEventsOpenWithoutTheIndex) {
    TempDir dir;
    // The extra text creates columns and a table that the migration would otherwise add, so the
    // open meets them already in place with data inside. The UPDATE has no WHERE, which puts
    // 'ev-1' on both orders of kOldSchema.
    const std::string path = build_old(
        dir,
        "ALTER TABLE orders ADD COLUMN cloud_event_id TEXT;"
        "UPDATE orders SET cloud_event_id = 'ev-1';"
        "CREATE TABLE marketplace_integrations (provider TEXT PRIMARY KEY, enabled INTEGER NOT "
        "NULL DEFAULT 0, store_id TEXT NOT NULL DEFAULT '', api_key TEXT NOT NULL DEFAULT '', "
        "api_secret TEXT NOT NULL DEFAULT '', webhook_secret TEXT NOT NULL DEFAULT '', "
        "updated_at TEXT NOT NULL DEFAULT '');"
        "INSERT INTO marketplace_integrations (provider, enabled, api_key) VALUES ('getir', 1, 'k');"
        "ALTER TABLE online_orders ADD COLUMN external_source TEXT NOT NULL DEFAULT '';"
        "ALTER TABLE online_orders ADD COLUMN external_order_id TEXT NOT NULL DEFAULT '';"
        "INSERT INTO online_orders (customer_name, customer_phone, created_at, updated_at, "
        "external_source, external_order_id) VALUES ('a', '1', 't', 't', 'getir', 'X'), "
        "('b', '2', 't', 't', 'getir', 'X');");
    Db db = open_database(path);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM orders WHERE cloud_event_id = 'ev-1'"), 2);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM online_orders WHERE external_order_id = 'X'"), 2);
    // One query looks for both names, so 0 proves that each index is absent. These two are the
    // difference between the 24 indexes of the plain upgrade and the 22 expected at the end of
    // this test.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                        "('idx_orders_cloud_event_id', 'idx_online_orders_ext')"),
              0);
    // Existing marketplace rows are never changed; missing ones are added disabled.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM marketplace_integrations WHERE provider = 'getir' "
                        "AND enabled = 1 AND api_key = 'k'"),
              1);
    // getir is enabled and so not counted here; the 2 are the rows that the open added beside it.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM marketplace_integrations WHERE enabled = 0"), 2);
    // The rest of the schema is complete.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 22);
}

// The seeded ' w1 ' and ' k ' both have blanks around them to show two different treatments: the
// webhook secret is trimmed before it is hashed, so plain w1 has to match, while the API key must
// come back with its blanks.
TEST(Migration, ClearWebhookSecretsKeepOnlyTheirDigest) {
    TempDir dir;
    const std::string path = build_old(
        dir,
        "CREATE TABLE marketplace_integrations (provider TEXT PRIMARY KEY, enabled INTEGER NOT "
        "NULL DEFAULT 0, store_id TEXT NOT NULL DEFAULT '', api_key TEXT NOT NULL DEFAULT '', "
        "api_secret TEXT NOT NULL DEFAULT '', webhook_secret TEXT NOT NULL DEFAULT '', "
        "updated_at TEXT NOT NULL DEFAULT '');"
        "INSERT INTO marketplace_integrations (provider, api_key, api_secret, webhook_secret) VALUES "
        "('getir', ' k ', 's', ' w1 '), ('trendyol', '', '', '   ');");
    // Lives outside the block because the text stored by the first open is compared with the one
    // found after the second.
    std::string digest;
    {
        Db db = open_database(path);
        auto c = lock_conn(db);
        digest = c->query_text("SELECT webhook_secret FROM marketplace_integrations WHERE provider = 'getir'");
        // The check goes through the matching function and not against a fixed text, so this test
        // does not depend on how a digest is written.
        EXPECT_TRUE(util::shared_secret_matches(digest, "w1")) << digest;
        // The provider's own credentials are sent on to it: kept as they were.
        EXPECT_EQ(c->query_text("SELECT api_key || '|' || api_secret FROM marketplace_integrations "
                                "WHERE provider = 'getir'"),
                  " k |s");
        EXPECT_EQ(c->query_text("SELECT webhook_secret FROM marketplace_integrations WHERE provider = 'trendyol'"), "");
    }
    // A digest is not hashed again at the next open.
    Db again = open_database(path);
    // The exact text is compared. Hashing the stored digest as if it were a clear secret would
    // change it, and w1 would no longer match.
    EXPECT_EQ(lock_conn(again)->query_text("SELECT webhook_secret FROM marketplace_integrations "
                                           "WHERE provider = 'getir'"),
              digest);
}

// Rows decide whether an old venue counts as set up, not the presence of tables: the same three
// tables give 0 when empty and 1 with a single menu item or a single order. The raw schema has no
// pos_settings, so the open must create both the table and its row.
TEST(Migration, NewDatabaseIsNotMarkedSetUpButAnyOldOrderOrItemIs) {
    struct Case {
        const char* name;
        const char* fill;
        std::int64_t want;
    };
    // The order case inserts a room first, because the order refers to table 1, the id which the
    // first room in a new file receives.
    const Case cases[] = {
        {"empty", "", 0},
        {"one menu item", "INSERT INTO menu_items (name, category, price_cents) VALUES ('a', 'b', 1)", 1},
        {"one order", "INSERT INTO tables_rooms (name, zone) VALUES ('T', 'Z');"
                      "INSERT INTO orders (table_id, created_at, updated_at) VALUES (1, 't', 't')",
         1},
    };
    for (const auto& c : cases) {
        // A new directory for each case keeps the rows of one case from deciding the result of the
        // next.
        TempDir dir;
        const std::string path = dir.file("s.db");
        {
            Connection raw = raw_connection(path);
            raw.exec(R"sql(
                CREATE TABLE tables_rooms (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
                    zone TEXT NOT NULL, seats INTEGER NOT NULL DEFAULT 4);
                CREATE TABLE menu_items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
                    category TEXT NOT NULL, price_cents INTEGER NOT NULL, active INTEGER NOT NULL DEFAULT 1);
                CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, table_id INTEGER NOT NULL,
                    status TEXT NOT NULL DEFAULT 'open', total_cents INTEGER NOT NULL DEFAULT 0,
                    created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
            )sql");
            raw.exec(c.fill);
        }
        Db db = open_database(path);
        EXPECT_EQ(count(db, "SELECT setup_completed FROM pos_settings"), c.want) << c.name;
        // Decided once, when the column arrives.
        Db again = open_database(path);
        // db is still open at this point, so again is a second handle on the same file. Rows that
        // the first open may have added must not count as old data: the empty case has to stay at
        // 0.
        EXPECT_EQ(count(again, "SELECT setup_completed FROM pos_settings"), c.want) << c.name;
    }
}

// Lines as the last version kept them, under the key without the comp flag.
constexpr const char* kLinesBeforeCompKey = R"sql(
CREATE TABLE order_items (id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
    menu_item_id INTEGER NOT NULL REFERENCES menu_items(id), name_snapshot TEXT NOT NULL,
    options_text TEXT NOT NULL DEFAULT '', unit_price_cents INTEGER NOT NULL, quantity INTEGER NOT NULL,
    item_note TEXT NOT NULL DEFAULT '', is_comp INTEGER NOT NULL DEFAULT 0,
    paid_qty INTEGER NOT NULL DEFAULT 0, stock_taken INTEGER DEFAULT NULL,
    UNIQUE(order_id, menu_item_id, options_text));
CREATE INDEX idx_order_items_order ON order_items(order_id);
INSERT INTO order_items (id, order_id, menu_item_id, name_snapshot, options_text, unit_price_cents,
    quantity, item_note, is_comp, paid_qty, stock_taken) VALUES
    (3, 1, 1, 'Çay', '', 300, 2, 'demli', 1, 0, 2),
    (4, 1, 1, 'Çay', 'Limon', 350, 5, '', 0, 3, NULL),
    (9, 2, 7, 'Gone', '', 1000, 1, '', 0, 1, 0);
DELETE FROM order_items WHERE id = 9;
INSERT INTO order_items (id, order_id, menu_item_id, name_snapshot, unit_price_cents, quantity)
    VALUES (6, 2, 99, 'Old Special', 1000, 4);
)sql";

// The comp flag joined the line key: every line keeps every column and its id, the counter and
// the indexes survive, a free and a charged line of one item then fit side by side, and the
// step runs once (a column a later version adds stays).
TEST(Migration, TheCompFlagJoinsTheLineKeyWithEveryLineKept) {
    TempDir dir;
    const std::string path = dir.file("lines.db");
    const std::string dump =
        "SELECT group_concat(v, ';') FROM (SELECT id || '|' || order_id || '|' || menu_item_id || '|' || "
        "name_snapshot || '|' || options_text || '|' || unit_price_cents || '|' || quantity || '|' || "
        "item_note || '|' || is_comp || '|' || paid_qty || '|' || COALESCE(stock_taken, 'null') AS v "
        "FROM order_items ORDER BY id)";
    std::string before;
    {
        Connection raw = raw_connection(path);
        // The file holds order_items alone, although its lines refer to orders and menu_items.
        // SQLite takes these inserts only with foreign key checks off, and the open must then
        // create the other tables around the existing lines.
        raw.exec(kLinesBeforeCompKey);
        before = raw.query_text(dump);
    }
    {
        Db db = open_database(path);
        ConnLock lk = lock_conn(db);
        EXPECT_EQ(lk->query_text(dump), before);
        // SQLite drops an index together with its table, so idx_order_items_order, which the raw
        // schema already had, must be made again when the table is replaced. The other two are not
        // in the raw schema and come from the open.
        for (const char* index : {"idx_order_items_order", "idx_order_items_comp", "idx_order_items_report"})
            EXPECT_EQ(count(*lk, std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + index + "'"), 1)
                << index;
        EXPECT_EQ(count(*lk, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'order_items_old'"), 0);
        // The charged tea beside the free one; a second charged one is still refused.
        lk->exec("INSERT INTO orders (id, table_id, created_at, updated_at) VALUES (1, 1, 't', 't')");
        lk->exec("INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, quantity) "
                 "VALUES (1, 1, 'Çay', 300, 1)");
        // The remaining lines are 3, 4 and 6, so a lost counter would give 7.
        EXPECT_EQ(lk->last_insert_rowid(), 10);  // 9 was handed out once
        EXPECT_THROW(lk->exec("INSERT INTO order_items (order_id, menu_item_id, name_snapshot, "
                              "unit_price_cents, quantity) VALUES (1, 1, 'Çay', 300, 1)"),
                     DbError);
        // Serves as a marker that the rebuild cannot know about: running the step again would
        // build the table from its own column list and lose this column.
        lk->exec("ALTER TABLE order_items ADD COLUMN later_column INTEGER");
    }
    Db again = open_database(path);
    EXPECT_EQ(count(again, "SELECT COUNT(*) FROM pragma_table_info('order_items') WHERE name = 'later_column'"), 1);
    EXPECT_EQ(count(again, "SELECT COUNT(*) FROM order_items"), 4);
}

TEST(Migration, FailedRebuildLeavesOldLinesInPlace) {
    // Lines of an old table without a line key can repeat an item; the rebuilt key refuses
    // that. The open must fail without moving any line out of order_items.
    TempDir dir;
    const std::string path = dir.file("dup.db");
    {
        Connection raw = raw_connection(path);
        // Both rows are for order 1 and item 1 and differ only in quantity, which is not part of
        // the key. Columns added by the migration would hold the same defaults in both, so the
        // second row cannot enter the rebuilt table.
        raw.exec(R"sql(
            CREATE TABLE order_items (id INTEGER PRIMARY KEY AUTOINCREMENT, order_id INTEGER NOT NULL,
                menu_item_id INTEGER NOT NULL, name_snapshot TEXT NOT NULL,
                unit_price_cents INTEGER NOT NULL, quantity INTEGER NOT NULL);
            INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, quantity)
                VALUES (1, 1, 'a', 100, 1), (1, 1, 'a', 100, 2);
        )sql");
    }
    EXPECT_THROW(open_database(path), DbError);
    // The failed open returns no Db to query. A raw connection shows the file as the failure left
    // it, without starting the migration again.
    Connection raw = raw_connection(path);
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM order_items"), 2);
    // The row count alone does not show that the step was undone completely; a leftover
    // order_items_old would mean that it stopped halfway.
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'order_items_old'"), 0);
}

}  // namespace
}  // namespace korvel::db

namespace korvel::db {
namespace {

// When shifts learn where they were opened, those this installation never announced in its
// outbox are the ones the catch-up recorded from other tills.
TEST(Migration, ShiftsNoOutboxEventNamesCameFromOtherTills) {
    // Here the old state is made backwards: a first open creates the present schema, then one
    // column is taken away again, so the test needs no hand-written copy of the shifts and
    // sync_outbox tables.
    TempDir dir;
    const std::string path = dir.file("shifts.db");
    { Db fresh = open_database(path); }
    {
        Connection c = raw_connection(path);
        // Without from_cloud the next open has to add the column and sort the existing shifts.
        // Event 1 names here-open and event 2 here-closed, so either kind of shift event is
        // enough. Event 3 is not JSON and must not make the open fail. Event 4 does name 'there',
        // but as an order_closed event it does not count as an announcement of the shift.
        c.exec("ALTER TABLE shifts DROP COLUMN from_cloud;"
               "INSERT INTO shifts (shift_uid, opened_by, status, opened_at) VALUES "
               "('here-open', 'A', 'closed', 't'), ('here-closed', 'B', 'closed', 't'), "
               "('there', 'C', 'open', 't'), ('', 'D', 'closed', 't');"
               "INSERT INTO sync_outbox (event_id, event_type, payload_json, created_at) VALUES "
               "('1', 'shift_opened', '{\"shift_uid\":\"here-open\"}', 't'),"
               "('2', 'shift_closed', '{\"shift_uid\":\"here-closed\"}', 't'),"
               "('3', 'shift_opened', 'not json', 't'),"
               "('4', 'order_closed', '{\"shift_uid\":\"there\"}', 't');");
    }
    Db db = open_database(path);
    ConnLock lk = lock_conn(db);
    // Joins the name and the flag into one text per shift, such as A0, so a single ordered list
    // checks all four.
    Statement st = lk->prepare("SELECT opened_by || from_cloud FROM shifts ORDER BY opened_by");
    std::vector<std::string> got;
    while (st.step()) got.push_back(st.text(0));
    // Only C is marked as coming from another till. D must stay 0 although no event names it, so a
    // missing event is not enough by itself.
    EXPECT_EQ(got, (std::vector<std::string>{"A0", "B0", "C1", "D0"}));
}

}  // namespace
}  // namespace korvel::db
