#include "db/schema.hpp"

#include "db/config_marks.hpp"

#include <initializer_list>
#include <utility>

#include "db/daily_figures.hpp"
#include "db/name_fold.hpp"
#include "db/tabs.hpp"
#include "util/secret_hash.hpp"
#include "util/trim.hpp"
#include "util/turkish_text.hpp"

namespace korvel::db {

namespace {

// Tables of the first version, each with its original columns; later columns are added by the
// steps below, so an old database and a new one end up with the same definitions. The two
// single-row settings tables get their row back on every open.
constexpr const char* kBaseTables = R"sql(
CREATE TABLE IF NOT EXISTS tables_rooms (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    zone TEXT NOT NULL,
    seats INTEGER NOT NULL DEFAULT 4,
    is_custom INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS menu_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    category TEXT NOT NULL,
    price_cents INTEGER NOT NULL,
    active INTEGER NOT NULL DEFAULT 1,
    is_available INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS menu_option_groups (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    menu_item_id INTEGER NOT NULL REFERENCES menu_items(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    is_required INTEGER NOT NULL DEFAULT 0,
    max_select INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS menu_option_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    group_id INTEGER NOT NULL REFERENCES menu_option_groups(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    extra_price_cents INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    table_id INTEGER NOT NULL REFERENCES tables_rooms(id),
    status TEXT NOT NULL DEFAULT 'open',
    payment_method TEXT NOT NULL DEFAULT '',
    discount_cents INTEGER NOT NULL DEFAULT 0,
    tip_cents INTEGER NOT NULL DEFAULT 0,
    guest_name TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    server_name TEXT NOT NULL DEFAULT 'Cashier',
    total_cents INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS order_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
    menu_item_id INTEGER NOT NULL REFERENCES menu_items(id),
    name_snapshot TEXT NOT NULL,
    options_text TEXT NOT NULL DEFAULT '',
    item_note TEXT NOT NULL DEFAULT '',
    unit_price_cents INTEGER NOT NULL,
    quantity INTEGER NOT NULL,
    UNIQUE(order_id, menu_item_id, options_text)
);
CREATE TABLE IF NOT EXISTS sync_outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id TEXT NOT NULL UNIQUE,
    event_type TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    synced INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS order_payments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
    payment_method TEXT NOT NULL,
    amount_cents INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS pos_settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    venue_name TEXT NOT NULL DEFAULT 'Korvel',
    tax_rate_percent INTEGER NOT NULL DEFAULT 10,
    currency_symbol TEXT NOT NULL DEFAULT '₺',
    receipt_footer TEXT NOT NULL DEFAULT 'Thank you for your visit!'
);
INSERT OR IGNORE INTO pos_settings (id, venue_name, tax_rate_percent, currency_symbol, receipt_footer)
    VALUES (1, 'Korvel', 10, '₺', 'Thank you for your visit!');
CREATE TABLE IF NOT EXISTS shifts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    shift_uid TEXT NOT NULL DEFAULT '',
    opened_by TEXT NOT NULL,
    opening_cash_cents INTEGER NOT NULL DEFAULT 0,
    closing_cash_cents INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'open',
    opened_at TEXT NOT NULL,
    closed_at TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS staff_members (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'Waiter',
    pin TEXT NOT NULL DEFAULT '',
    active INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS printer_settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    receipt_printer_name TEXT NOT NULL DEFAULT 'Default System Printer',
    paper_width TEXT NOT NULL DEFAULT '80mm',
    kitchen_printer_ip TEXT NOT NULL DEFAULT '',
    auto_print INTEGER NOT NULL DEFAULT 0,
    auto_print_kitchen INTEGER NOT NULL DEFAULT 1,
    auto_print_online INTEGER NOT NULL DEFAULT 1
);
INSERT OR IGNORE INTO printer_settings (id, receipt_printer_name, paper_width, kitchen_printer_ip, auto_print)
    VALUES (1, 'Default System Printer', '80mm', '', 0);
CREATE TABLE IF NOT EXISTS printers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'Receipt',
    paper_width TEXT NOT NULL DEFAULT '80mm',
    active INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS payment_methods (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    active INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS receipt_routing_rules (
    ticket_type TEXT PRIMARY KEY,
    target_printer TEXT NOT NULL DEFAULT '',
    layout_style TEXT NOT NULL DEFAULT 'table',
    split_by_category INTEGER NOT NULL DEFAULT 1,
    print_other_items INTEGER NOT NULL DEFAULT 1,
    category_matrix_json TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE IF NOT EXISTS online_orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_type TEXT NOT NULL DEFAULT 'Delivery',
    customer_name TEXT NOT NULL,
    customer_phone TEXT NOT NULL,
    delivery_address TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'new',
    payment_method TEXT NOT NULL DEFAULT 'Cash on Delivery',
    subtotal_cents INTEGER NOT NULL DEFAULT 0,
    tax_cents INTEGER NOT NULL DEFAULT 0,
    total_cents INTEGER NOT NULL DEFAULT 0,
    items_json TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql";

// A rebuild of order_items renames the table to order_items_old, creates the new one and copies
// the rows; this ends it: the AUTOINCREMENT counter is carried over, so a line id that was
// handed out once is never given again, and the old table goes.
constexpr const char* kOrderItemsRebuildEnd = R"sql(
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'order_items', seq FROM sqlite_sequence WHERE name = 'order_items_old'
    AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'order_items');
UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'order_items_old')
    WHERE name = 'order_items'
    AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'order_items_old');
DROP TABLE order_items_old;
)sql";

// Lines of an order once had no options text. The table is rebuilt with it (every row kept,
// options '') because the line key includes it.
constexpr const char* kOrderItemsRebuild = R"sql(
ALTER TABLE order_items RENAME TO order_items_old;
CREATE TABLE order_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
    menu_item_id INTEGER NOT NULL REFERENCES menu_items(id),
    name_snapshot TEXT NOT NULL,
    options_text TEXT NOT NULL DEFAULT '',
    unit_price_cents INTEGER NOT NULL,
    quantity INTEGER NOT NULL,
    UNIQUE(order_id, menu_item_id, options_text)
);
INSERT INTO order_items (id, order_id, menu_item_id, name_snapshot, options_text, unit_price_cents, quantity)
    SELECT id, order_id, menu_item_id, name_snapshot, '', unit_price_cents, quantity FROM order_items_old;
)sql";

// The comp flag joined the line key, so a free and a charged line of one item stand side by
// side. The table is rebuilt with every column it has by then, every row kept (none can break
// the wider key).
constexpr const char* kOrderItemsCompKey = R"sql(
ALTER TABLE order_items RENAME TO order_items_old;
CREATE TABLE order_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
    menu_item_id INTEGER NOT NULL REFERENCES menu_items(id),
    name_snapshot TEXT NOT NULL,
    options_text TEXT NOT NULL DEFAULT '',
    item_note TEXT NOT NULL DEFAULT '',
    unit_price_cents INTEGER NOT NULL,
    quantity INTEGER NOT NULL,
    is_comp INTEGER NOT NULL DEFAULT 0,
    paid_qty INTEGER NOT NULL DEFAULT 0,
    stock_taken INTEGER DEFAULT NULL,
    UNIQUE(order_id, menu_item_id, options_text, is_comp)
);
INSERT INTO order_items (id, order_id, menu_item_id, name_snapshot, options_text, item_note,
        unit_price_cents, quantity, is_comp, paid_qty, stock_taken)
    SELECT id, order_id, menu_item_id, name_snapshot, options_text, item_note, unit_price_cents,
        quantity, is_comp, paid_qty, stock_taken FROM order_items_old;
)sql";

constexpr const char* kCustomerTables = R"sql(
CREATE TABLE IF NOT EXISTS customers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    phone TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS customer_tabs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tab_uid TEXT NOT NULL DEFAULT '',
    customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
    order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
    table_name TEXT NOT NULL DEFAULT '',
    amount_cents INTEGER NOT NULL,
    paid_cents INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'open',
    created_at TEXT NOT NULL,
    settled_at TEXT NOT NULL DEFAULT ''
);
)sql";

// The three standard stations, and every station a menu item names, exist on every open.
constexpr const char* kKitchenStations = R"sql(
CREATE TABLE IF NOT EXISTS kitchen_stations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE
);
INSERT OR IGNORE INTO kitchen_stations (name) VALUES ('Kitchen');
INSERT OR IGNORE INTO kitchen_stations (name) VALUES ('Bar');
INSERT OR IGNORE INTO kitchen_stations (name) VALUES ('Pastry');
INSERT OR IGNORE INTO kitchen_stations (name)
    SELECT DISTINCT TRIM(station) FROM menu_items WHERE TRIM(station) <> '';
)sql";

constexpr const char* kMarketplaces = R"sql(
CREATE TABLE IF NOT EXISTS marketplace_integrations (
    provider TEXT PRIMARY KEY,
    enabled INTEGER NOT NULL DEFAULT 0,
    store_id TEXT NOT NULL DEFAULT '',
    api_key TEXT NOT NULL DEFAULT '',
    api_secret TEXT NOT NULL DEFAULT '',
    webhook_secret TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT ''
);
INSERT OR IGNORE INTO marketplace_integrations (provider, enabled) VALUES ('yemeksepeti', 0);
INSERT OR IGNORE INTO marketplace_integrations (provider, enabled) VALUES ('trendyol', 0);
INSERT OR IGNORE INTO marketplace_integrations (provider, enabled) VALUES ('getir', 0);
)sql";

constexpr const char* kCashMovements = R"sql(
CREATE TABLE IF NOT EXISTS cash_movements (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    shift_id INTEGER NOT NULL REFERENCES shifts(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    amount_cents INTEGER NOT NULL,
    reason TEXT NOT NULL DEFAULT '',
    staff_name TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL
);
)sql";

// The module rights of staff, and their presets by role, applied once when the columns arrive;
// other roles keep the column defaults.
constexpr const char* kStaffRights = R"sql(
ALTER TABLE staff_members ADD COLUMN can_pos INTEGER NOT NULL DEFAULT 1;
ALTER TABLE staff_members ADD COLUMN can_online INTEGER NOT NULL DEFAULT 1;
ALTER TABLE staff_members ADD COLUMN can_kds INTEGER NOT NULL DEFAULT 1;
ALTER TABLE staff_members ADD COLUMN can_reports INTEGER NOT NULL DEFAULT 1;
ALTER TABLE staff_members ADD COLUMN can_settings INTEGER NOT NULL DEFAULT 0;
UPDATE staff_members SET can_pos = 1, can_online = 1, can_kds = 1, can_reports = 1, can_settings = 1
    WHERE role = 'Manager';
UPDATE staff_members SET can_pos = 0, can_online = 0, can_kds = 1, can_reports = 0, can_settings = 0
    WHERE role = 'Kitchen';
UPDATE staff_members SET can_pos = 1, can_online = 1, can_kds = 1, can_reports = 0, can_settings = 0
    WHERE role = 'Waiter';
UPDATE staff_members SET can_pos = 1, can_online = 1, can_kds = 1, can_reports = 1, can_settings = 0
    WHERE role IN ('Cashier', 'Reception');
)sql";

constexpr const char* kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_orders_table_status ON orders(table_id, status);
CREATE INDEX IF NOT EXISTS idx_orders_status ON orders(status);
CREATE INDEX IF NOT EXISTS idx_order_items_order ON order_items(order_id);
CREATE INDEX IF NOT EXISTS idx_payments_order ON order_payments(order_id);
CREATE INDEX IF NOT EXISTS idx_opt_groups_item ON menu_option_groups(menu_item_id);
CREATE INDEX IF NOT EXISTS idx_opt_items_group ON menu_option_items(group_id);
CREATE INDEX IF NOT EXISTS idx_sync_outbox_synced ON sync_outbox(synced, id);
CREATE INDEX IF NOT EXISTS idx_online_orders_status ON online_orders(status, id DESC);
)sql";

// The report and register reads are range searches over these (the last two let the
// breakdowns of a long window read lines and payments from the index alone). SQLite uses an expression or
// partial index only for a query that writes the expression (or the condition) as the index
// does, so the queries in reports.cpp, shifts.cpp and the report pages spell them the same way.
// The payment stamp goes through julianday() only when it starts with a digit: julianday('now')
// in an index fails the insert, and a stamp that arrives from the cloud is any text.
constexpr const char* kReportIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_orders_status_day
    ON orders(status, substr(updated_at, 1, 10), total_cents, discount_cents, server_name);
CREATE INDEX IF NOT EXISTS idx_order_items_comp ON order_items(order_id, quantity) WHERE is_comp = 1;
CREATE INDEX IF NOT EXISTS idx_payments_method_time
    ON order_payments(payment_method, julianday(CASE WHEN created_at GLOB '[0-9]*' THEN created_at END),
                      amount_cents, order_id);
CREATE INDEX IF NOT EXISTS idx_customer_tabs_customer
    ON customer_tabs(customer_id, status, amount_cents, paid_cents);
CREATE INDEX IF NOT EXISTS idx_customer_tabs_status ON customer_tabs(status, id);
CREATE INDEX IF NOT EXISTS idx_cash_movements_shift ON cash_movements(shift_id);
CREATE INDEX IF NOT EXISTS idx_order_items_report
    ON order_items(order_id, name_snapshot, quantity, is_comp, unit_price_cents);
CREATE INDEX IF NOT EXISTS idx_payments_order_method ON order_payments(order_id, payment_method, amount_cents);
)sql";

constexpr const char* kAppliedCloudEvents = R"sql(
CREATE TABLE IF NOT EXISTS applied_cloud_events (
    event_id TEXT PRIMARY KEY NOT NULL,
    applied_at TEXT NOT NULL
) WITHOUT ROWID;
)sql";
// Lookups of the cloud paths and of the customer names, each one index search: the unsynced
// configuration changes (asked on every pull, push, stream event and sign-in), a tab by its
// stable id (each cloud tab event), a customer by the folded name (every open-account payment
// and every guest name).
constexpr const char* kLookupIndexes = "CREATE INDEX IF NOT EXISTS idx_sync_outbox_synced_type "
                                       "ON sync_outbox(synced, event_type);"
                                       "CREATE INDEX IF NOT EXISTS idx_customer_tabs_uid ON customer_tabs(tab_uid);"
                                       "CREATE INDEX IF NOT EXISTS idx_customers_name_fold ON customers(" KORVEL_NAME_FOLD("name") ", id);"
                                       "CREATE INDEX IF NOT EXISTS idx_customers_phone ON customers(phone);";

struct ColumnDef {
    const char* name;
    const char* add_sql;  // the full ALTER statement (fixed text)
};

// Adds each listed column that the table lacks, in the listed order, from one reading of the
// table's columns. Returns the names that were added.
std::vector<std::string> add_missing_columns(Connection& c, std::string_view table,
                                             std::initializer_list<ColumnDef> cols) {
    const std::vector<std::string> have = map_column_names(c, table);
    std::vector<std::string> added;
    for (const ColumnDef& col : cols) {
        if (has_column(have, col.name)) continue;
        c.exec(col.add_sql);
        added.emplace_back(col.name);
    }
    return added;
}

bool contains(const std::vector<std::string>& names, std::string_view n) {
    return has_column(names, n);
}

// A statement whose failure leaves the schema usable (an index that existing rows break).
void try_exec(Connection& c, const char* sql) {
    try {
        c.exec(sql);
    } catch (const DbError&) {
    }
}

// Runs a batch of several statements all-or-nothing: a batch that adds several columns and
// then decides from the first of them whether to run again must not be left half done.
void exec_atomic(Connection& c, const char* sql) {
    Transaction t(c);
    c.exec(sql);
    t.commit();
}

// Rebuilds order_items all-or-nothing: `rebuild_sql` (rename, create, copy), then the end of
// every rebuild. The table's indexes go with the old table.
void rebuild_order_items(Connection& c, const char* rebuild_sql) {
    // Old lines may point at orders or items that are gone; copying them must not trip the
    // foreign keys, and the switch can only change outside a transaction.
    c.exec("PRAGMA foreign_keys = OFF");
    try {
        Transaction t(c);
        c.exec(rebuild_sql);
        c.exec(kOrderItemsRebuildEnd);
        t.commit();
    } catch (...) {
        c.exec("PRAGMA foreign_keys = ON");
        throw;
    }
    c.exec("PRAGMA foreign_keys = ON");
}

// Whether order_items has a unique key over exactly these columns, in this order.
bool has_line_key(Connection& c, const std::vector<std::string>& columns) {
    std::vector<std::string> unique;
    {
        Statement st = c.prepare("SELECT name FROM pragma_index_list('order_items') WHERE \"unique\" = 1");
        while (st.step()) unique.push_back(st.text(0));
    }
    for (const std::string& index : unique) {
        Statement st = c.prepare("SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
        st.bind_all(index);
        std::vector<std::string> have;
        while (st.step()) have.push_back(st.optional_text(0).value_or(""));
        if (have == columns) return true;
    }
    return false;
}

void apply_setup_rule(Connection& c) {
    // A database that already holds orders or menu items predates the first-run setup and has
    // been in use: it counts as set up. A failing count counts as no rows.
    auto count_or_zero = [&](std::int64_t (*count)(Connection&)) -> std::int64_t {
        try {
            return count(c);
        } catch (const DbError&) {
            return 0;
        }
    };
    if (count_or_zero(count_orders) > 0 || count_or_zero(count_menu_items) > 0) {
        try_exec(c, "UPDATE pos_settings SET setup_completed = 1 WHERE id = 1");
    }
}

// The secret is only ever compared with what a marketplace presents; the digest of its trimmed
// value is what the webhook checks against.
void hash_clear_webhook_secrets(Connection& c) {
    std::vector<std::pair<std::string, std::string>> clear;
    {
        Statement st = c.prepare(
            "SELECT provider, webhook_secret FROM marketplace_integrations WHERE webhook_secret <> ''");
        while (st.step()) {
            std::string secret = st.text(1);
            if (!util::is_hashed_shared_secret(secret)) clear.emplace_back(st.text(0), std::move(secret));
        }
    }
    for (const auto& [provider, secret] : clear) {
        const std::string_view trimmed = util::trim(secret);
        c.execute("UPDATE marketplace_integrations SET webhook_secret = ?1 WHERE provider = ?2",
                  trimmed.empty() ? std::string() : util::hash_shared_secret(trimmed), provider);
    }
}

void tidy_customer_names(Connection& c) {
    std::vector<std::pair<std::int64_t, std::string>> renamed;
    {
        Statement st = c.prepare("SELECT id, name FROM customers WHERE typeof(name) = 'text'");
        while (st.step()) {
            const std::string name = st.text(1);
            std::string tidy = util::tidy_name(name);
            if (tidy.empty()) tidy = std::string(kDefaultCustomerName);
            if (tidy != name) renamed.emplace_back(st.int64(0), std::move(tidy));
        }
    }
    if (renamed.empty()) return;
    Transaction tx(c);
    for (const auto& [id, name] : renamed)
        c.execute("UPDATE customers SET name = ?1 WHERE id = ?2", name, id);
    tx.commit();
}

}  // namespace

std::vector<std::string> map_column_names(Connection& c, std::string_view table) {
    // The table-valued form of PRAGMA table_info lets the table name be bound.
    Statement st = c.prepare("SELECT name FROM pragma_table_info(?1)");
    st.bind_all(table);
    std::vector<std::string> names;
    while (st.step()) {
        try {
            names.push_back(st.text(0));
        } catch (const DbError&) {
        }
    }
    return names;
}

bool has_column(const std::vector<std::string>& names, std::string_view column) {
    for (const auto& n : names) {
        if (n == column) return true;
    }
    return false;
}

std::int64_t count_orders(Connection& c) { return c.query_int64("SELECT COUNT(*) FROM orders"); }

std::int64_t count_menu_items(Connection& c) {
    return c.query_int64("SELECT COUNT(*) FROM menu_items");
}

// The keys a public order page sends with each order it places: a repeat of a key (the page
// trying again after an answer it lost) is answered with the order the key first placed, so
// that a guest's retry never makes a second order. Kept for a day (created_at in Unix
// seconds); the row goes with its order.
constexpr const char* kPublicOrderKeys = R"sql(
CREATE TABLE IF NOT EXISTS public_order_keys (
    idempotency_key TEXT PRIMARY KEY,
    order_id INTEGER NOT NULL REFERENCES online_orders(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_public_order_keys_created ON public_order_keys(created_at);
CREATE INDEX IF NOT EXISTS idx_public_order_keys_order ON public_order_keys(order_id);
)sql";

void migrate_schema(const Db& db) {
    ConnLock lk = lock_conn(db);
    Connection& c = *lk;

    // 1. First-version tables and the two settings rows.
    c.exec(kBaseTables);

    // 2. Lines without an options text.
    if (!has_column(map_column_names(c, "order_items"), "options_text"))
        rebuild_order_items(c, kOrderItemsRebuild);

    // 3.-5. Customers and tabs; the stable ids of tabs and shifts.
    c.exec(kCustomerTables);
    add_missing_columns(c, "customer_tabs",
                        {{"tab_uid", "ALTER TABLE customer_tabs ADD COLUMN tab_uid TEXT NOT NULL DEFAULT ''"}});
    add_missing_columns(c, "shifts",
                        {{"shift_uid", "ALTER TABLE shifts ADD COLUMN shift_uid TEXT NOT NULL DEFAULT ''"}});

    // 6. Order details.
    add_missing_columns(
        c, "orders",
        {{"discount_cents", "ALTER TABLE orders ADD COLUMN discount_cents INTEGER NOT NULL DEFAULT 0"},
         {"note", "ALTER TABLE orders ADD COLUMN note TEXT NOT NULL DEFAULT ''"},
         {"server_name", "ALTER TABLE orders ADD COLUMN server_name TEXT NOT NULL DEFAULT 'Cashier'"},
         {"tip_cents", "ALTER TABLE orders ADD COLUMN tip_cents INTEGER NOT NULL DEFAULT 0"},
         {"guest_name", "ALTER TABLE orders ADD COLUMN guest_name TEXT NOT NULL DEFAULT ''"}});

    // 7. Menu routing and stock. Drinks move to the bar once, when stations first appear.
    const auto menu_added = add_missing_columns(
        c, "menu_items",
        {{"is_available", "ALTER TABLE menu_items ADD COLUMN is_available INTEGER NOT NULL DEFAULT 1"},
         {"station", "ALTER TABLE menu_items ADD COLUMN station TEXT NOT NULL DEFAULT 'Kitchen'"},
         {"stock_qty", "ALTER TABLE menu_items ADD COLUMN stock_qty INTEGER NOT NULL DEFAULT -1"},
         {"image_path", "ALTER TABLE menu_items ADD COLUMN image_path TEXT NOT NULL DEFAULT ''"}});
    if (contains(menu_added, "station")) {
        c.exec("UPDATE menu_items SET station = 'Bar' "
               "WHERE LOWER(category) IN ('drinks', 'beverages', 'bar')");
    }

    // 8. Stations.
    c.exec(kKitchenStations);

    // 9. Floor plan.
    add_missing_columns(
        c, "tables_rooms",
        {{"is_custom", "ALTER TABLE tables_rooms ADD COLUMN is_custom INTEGER NOT NULL DEFAULT 0"},
         {"reserved_note", "ALTER TABLE tables_rooms ADD COLUMN reserved_note TEXT NOT NULL DEFAULT ''"}});

    // 10. Venue settings.
    const auto settings_added = add_missing_columns(
        c, "pos_settings",
        {{"custom_section_enabled", "ALTER TABLE pos_settings ADD COLUMN custom_section_enabled INTEGER NOT NULL DEFAULT 0"},
         {"language", "ALTER TABLE pos_settings ADD COLUMN language TEXT NOT NULL DEFAULT 'tr'"},
         {"config_version", "ALTER TABLE pos_settings ADD COLUMN config_version INTEGER NOT NULL DEFAULT 0"},
         {"last_cloud_event_id", "ALTER TABLE pos_settings ADD COLUMN last_cloud_event_id INTEGER NOT NULL DEFAULT 0"},
         {"storefront_enabled", "ALTER TABLE pos_settings ADD COLUMN storefront_enabled INTEGER NOT NULL DEFAULT 1"},
         {"storefront_auto_accept", "ALTER TABLE pos_settings ADD COLUMN storefront_auto_accept INTEGER NOT NULL DEFAULT 1"},
         {"storefront_eta_min", "ALTER TABLE pos_settings ADD COLUMN storefront_eta_min INTEGER NOT NULL DEFAULT 30"},
         {"storefront_min_order_cents", "ALTER TABLE pos_settings ADD COLUMN storefront_min_order_cents INTEGER NOT NULL DEFAULT 0"},
         {"storefront_delivery_fee_cents", "ALTER TABLE pos_settings ADD COLUMN storefront_delivery_fee_cents INTEGER NOT NULL DEFAULT 0"},
         {"storefront_allow_delivery", "ALTER TABLE pos_settings ADD COLUMN storefront_allow_delivery INTEGER NOT NULL DEFAULT 1"},
         {"storefront_allow_pickup", "ALTER TABLE pos_settings ADD COLUMN storefront_allow_pickup INTEGER NOT NULL DEFAULT 1"},
         {"storefront_banner_note", "ALTER TABLE pos_settings ADD COLUMN storefront_banner_note TEXT NOT NULL DEFAULT ''"},
         {"kds_enabled", "ALTER TABLE pos_settings ADD COLUMN kds_enabled INTEGER NOT NULL DEFAULT 1"},
         {"cash_register_enabled", "ALTER TABLE pos_settings ADD COLUMN cash_register_enabled INTEGER NOT NULL DEFAULT 1"},
         {"okc_simulator_enabled", "ALTER TABLE pos_settings ADD COLUMN okc_simulator_enabled INTEGER NOT NULL DEFAULT 0"},
         {"wifi_ssid", "ALTER TABLE pos_settings ADD COLUMN wifi_ssid TEXT NOT NULL DEFAULT ''"},
         {"wifi_password", "ALTER TABLE pos_settings ADD COLUMN wifi_password TEXT NOT NULL DEFAULT ''"},
         {"google_review_url", "ALTER TABLE pos_settings ADD COLUMN google_review_url TEXT NOT NULL DEFAULT ''"},
         {"happy_hour_enabled", "ALTER TABLE pos_settings ADD COLUMN happy_hour_enabled INTEGER NOT NULL DEFAULT 0"},
         {"happy_hour_start", "ALTER TABLE pos_settings ADD COLUMN happy_hour_start TEXT NOT NULL DEFAULT '14:00'"},
         {"happy_hour_end", "ALTER TABLE pos_settings ADD COLUMN happy_hour_end TEXT NOT NULL DEFAULT '17:00'"},
         {"happy_hour_percent", "ALTER TABLE pos_settings ADD COLUMN happy_hour_percent INTEGER NOT NULL DEFAULT 20"},
         {"happy_hour_category", "ALTER TABLE pos_settings ADD COLUMN happy_hour_category TEXT NOT NULL DEFAULT ''"},
         {"setup_completed", "ALTER TABLE pos_settings ADD COLUMN setup_completed INTEGER NOT NULL DEFAULT 0"}});
    if (contains(settings_added, "setup_completed")) apply_setup_rule(c);

    // 11. Orders recorded from cloud events, and voids. The unique index is best effort: an
    // old database that already holds duplicates still opens, without it.
    add_missing_columns(
        c, "orders",
        {{"cloud_event_id", "ALTER TABLE orders ADD COLUMN cloud_event_id TEXT DEFAULT NULL"},
         {"void_reason", "ALTER TABLE orders ADD COLUMN void_reason TEXT NOT NULL DEFAULT ''"}});
    try_exec(c, "CREATE UNIQUE INDEX IF NOT EXISTS idx_orders_cloud_event_id ON orders(cloud_event_id)");

    // 12. Line notes, complimentary lines, paid quantities.
    add_missing_columns(
        c, "order_items",
        {{"item_note", "ALTER TABLE order_items ADD COLUMN item_note TEXT NOT NULL DEFAULT ''"},
         {"is_comp", "ALTER TABLE order_items ADD COLUMN is_comp INTEGER NOT NULL DEFAULT 0"},
         {"paid_qty", "ALTER TABLE order_items ADD COLUMN paid_qty INTEGER NOT NULL DEFAULT 0"}});

    // 13. Marketplace orders, refused twice by their external id.
    add_missing_columns(
        c, "online_orders",
        {{"external_source", "ALTER TABLE online_orders ADD COLUMN external_source TEXT NOT NULL DEFAULT ''"},
         {"external_order_id", "ALTER TABLE online_orders ADD COLUMN external_order_id TEXT NOT NULL DEFAULT ''"}});
    try_exec(c,
             "CREATE UNIQUE INDEX IF NOT EXISTS idx_online_orders_ext "
             "ON online_orders(external_source, external_order_id) WHERE external_order_id <> ''");

    // 14. Marketplaces.
    c.exec(kMarketplaces);

    // 15. Customer addresses and loyalty stamps.
    add_missing_columns(
        c, "customers",
        {{"address", "ALTER TABLE customers ADD COLUMN address TEXT NOT NULL DEFAULT ''"},
         {"stamps", "ALTER TABLE customers ADD COLUMN stamps INTEGER NOT NULL DEFAULT 0"}});

    // 16. Cash movements.
    c.exec(kCashMovements);

    // 17. Staff PINs and module rights. The rights and their presets land together: the
    // presence of can_pos is what stops them from being applied a second time.
    add_missing_columns(
        c, "staff_members",
        {{"pin", "ALTER TABLE staff_members ADD COLUMN pin TEXT NOT NULL DEFAULT ''"}});
    if (!has_column(map_column_names(c, "staff_members"), "can_pos")) {
        exec_atomic(c, kStaffRights);
    }

    // 18. Printing switches for kitchen and online tickets (checked by the first one).
    if (!has_column(map_column_names(c, "printer_settings"), "auto_print_kitchen")) {
        exec_atomic(c, R"sql(
ALTER TABLE printer_settings ADD COLUMN auto_print_kitchen INTEGER NOT NULL DEFAULT 1;
ALTER TABLE printer_settings ADD COLUMN auto_print_online INTEGER NOT NULL DEFAULT 1;
)sql");
    }

    // 19. Former product names of the venue go back to the default.
    c.exec("UPDATE pos_settings SET venue_name = 'Korvel' "
           "WHERE venue_name IN ('Morla', 'Tinka', 'Balrun')");

    // 20. Lookup indexes.
    c.exec(kIndexes);

    // 21. Webhook secrets written in the clear by earlier versions keep only their digest.
    hash_clear_webhook_secrets(c);

    // 22. What each line took from tracked stock, so that a cancelled line gives back no more.
    // Lines from before it was counted hold NULL and count as having taken their quantity.
    add_missing_columns(c, "order_items",
                        {{"stock_taken", "ALTER TABLE order_items ADD COLUMN stock_taken INTEGER DEFAULT NULL"}});

    // 23. Report and register indexes.
    c.exec(kReportIndexes);

    // 24. The comp flag in the line key: a free and a charged line of one item side by side.
    if (!has_line_key(c, {"order_id", "menu_item_id", "options_text", "is_comp"})) {
        rebuild_order_items(c, kOrderItemsCompKey);
        c.exec(kIndexes);  // the lines' indexes went with the old table
        c.exec(kReportIndexes);
    }

    // 25. The tax rate an order is billed at from its first payment on; NULL follows the venue's.
    add_missing_columns(
        c, "orders",
        {{"tax_rate_percent", "ALTER TABLE orders ADD COLUMN tax_rate_percent INTEGER DEFAULT NULL"}});

    // 26. What the kitchen has been sent of each line, and what of that its latest addition
    // brought (marked new on the kitchen display). Lines from before it was counted hold NULL
    // and count as sent in full once their order has left 'open'.
    add_missing_columns(
        c, "order_items",
        {{"kitchen_sent_qty", "ALTER TABLE order_items ADD COLUMN kitchen_sent_qty INTEGER DEFAULT NULL"},
         {"kitchen_new_qty", "ALTER TABLE order_items ADD COLUMN kitchen_new_qty INTEGER NOT NULL DEFAULT 0"}});

    // 27. Shifts recorded from other installations' events, kept apart from this till's
    // drawer. When the column arrives, a shift with a uid that no shift event of this
    // installation's outbox names came from the catch-up (the outbox keeps every event).
    if (contains(add_missing_columns(c, "shifts",
                                     {{"from_cloud", "ALTER TABLE shifts ADD COLUMN from_cloud INTEGER NOT NULL DEFAULT 0"}}),
                 "from_cloud")) {
        c.exec(R"sql(
UPDATE shifts SET from_cloud = 1 WHERE shift_uid <> '' AND shift_uid NOT IN (
    SELECT uid FROM (SELECT CASE WHEN json_valid(payload_json) THEN json_extract(payload_json, '$.shift_uid') END AS uid
                     FROM sync_outbox WHERE event_type IN ('shift_opened', 'shift_closed'))
    WHERE uid IS NOT NULL);
)sql");
    }

    // 28. The event id of every cloud event applied here, whatever cloud id carried it: the
    // outbox resends by design, and a resent tab payment must not be booked twice.
    c.exec(kAppliedCloudEvents);

    // 29. Lookup indexes of the cloud paths and of customer names.
    c.exec(kLookupIndexes);

    // 30. Daily report figures (report_day_state, report_day_rows, report_day_stale and the
    // triggers that mark a changed day), built once for the days the file already holds.
    if (create_daily_figures_schema(c)) rebuild_daily_figures(c, local_yesterday());

    // 31. Payments recorded from other installations' events, kept out of this till's drawer
    // whatever order they sit on: a tab of a recorded order settled here is this till's cash.
    // When the column arrives, the payments of recorded orders are the recorded ones.
    if (contains(add_missing_columns(c, "order_payments",
                                     {{"from_cloud", "ALTER TABLE order_payments ADD COLUMN from_cloud INTEGER NOT NULL DEFAULT 0"}}),
                 "from_cloud")) {
        c.exec("UPDATE order_payments SET from_cloud = 1 WHERE order_id IN "
               "(SELECT id FROM orders WHERE cloud_event_id IS NOT NULL)");
    }

    // 32. Customer names stored as typed before names were tidied (a double blank, a zero-width
    // space) are stored tidied, so the guest typed again is found (db/tabs.hpp).
    tidy_customer_names(c);

    // 33. The keys of the public order page's orders, so that a retried order is placed once.
    c.exec(kPublicOrderKeys);

    // 34. The table an order was at when the kitchen last had it, while it has been moved since
    // and the kitchen not told: its next ticket names both tables ('' when not moved).
    add_missing_columns(
        c, "orders",
        {{"kitchen_moved_from", "ALTER TABLE orders ADD COLUMN kitchen_moved_from TEXT NOT NULL DEFAULT ''"}});

    // 35. Marks of configuration rows changed here and not yet taken by the cloud, written by
    // triggers in the same statement as the change.
    create_config_marks_schema(c);

    // 36. Whether this installation takes the cloud storefront orders: NULL until its first
    // event catch-up chooses. A file already in use took them so far and goes on taking them.
    if (contains(add_missing_columns(c, "pos_settings",
                                     {{"storefront_pull", "ALTER TABLE pos_settings ADD COLUMN storefront_pull INTEGER DEFAULT NULL"}}),
                 "storefront_pull")) {
        c.exec("UPDATE pos_settings SET storefront_pull = 1 WHERE EXISTS (SELECT 1 FROM sync_outbox) "
               "OR EXISTS (SELECT 1 FROM online_orders) OR EXISTS (SELECT 1 FROM orders)");
    }
}

}  // namespace korvel::db
