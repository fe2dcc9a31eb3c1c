/*
 * Keeps a table of changed configuration rows by generating SQL triggers as text, then reads and
 * clears what they recorded. The schema function runs all of that text at once; from then on a
 * write to a watched table fires its trigger, which asks the SQL function config_marks_paused()
 * whether this thread is paused and otherwise stores a mark. That function must be registered on a
 * connection before it writes to those tables, or SQLite rejects the statement. A push reads a
 * section's marks with their highest id and later hands that id back for clearing.
 */
#include "db/config_marks.hpp"

#include <sqlite3.h>

#include <string>

#include "db/config_sync.hpp"

namespace korvel::db {

namespace {

// One flag per thread, not per connection: a pause here does not silence writes that another
// thread makes meanwhile.
thread_local bool t_paused = false;

// SQLite calls this on the thread that steps the writing statement, so the flag read is the
// writer's own.
void paused_sql(sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_result_int(ctx, t_paused ? 1 : 0);
}

// The two statements that (re)mark the row whose key `key` (an SQL expression) gives: the old
// mark goes, so the new one takes a new, higher id whatever conflict clause the changing
// statement runs under. A key that is NULL (a part whose item is gone) marks nothing.
std::string mark_rows(const std::string& section, const std::string& key) {
    // Both arguments are pasted in unescaped and the key is repeated, so pass only fixed text from
    // this code and expressions without side effects.
    return "DELETE FROM config_marks WHERE section = '" + section + "' AND row_key = (" + key +
           "); INSERT INTO config_marks (section, row_key) SELECT '" + section + "', (" + key +
           ") WHERE (" + key + ") IS NOT NULL;";
}

// IS NOT compares NULLs as values: a change from NULL to 5 counts, where <> would give NULL and
// leave no mark. The list must not be empty, since "()" is no valid condition.
std::string changed(const std::vector<std::string>& columns) {
    std::string out;
    for (const auto& c : columns) {
        if (!out.empty()) out += " OR ";
        out += "OLD." + c + " IS NOT NEW." + c;
    }
    return "(" + out + ")";
}

std::string join(const std::vector<std::string>& columns) {
    std::string out;
    for (const auto& c : columns) out += (out.empty() ? "" : ", ") + c;
    return out;
}

// Triggers of a list table whose rows the apply keys by their `name`.
std::string named_rows(const std::string& table, const std::string& section,
                       const std::vector<std::string>& columns) {
    // IF NOT EXISTS keeps a trigger that a database already has, so editing a column list does not
    // by itself change it there.
    const std::string pre = "CREATE TRIGGER IF NOT EXISTS config_mark_" + table;
    const std::string on = " WHEN config_marks_paused() = 0 BEGIN ";
    auto mark = [&](const char* row) { return mark_rows(section, std::string(row) + ".name"); };
    // An update marks the old and the new name. Renaming "Tea" to "Chai" leaves two marks; with
    // the name unchanged the second mark replaces the first, leaving one.
    return pre + "_insert AFTER INSERT ON " + table + " FOR EACH ROW" + on + mark("NEW") +
           " END;\n" + pre + "_delete AFTER DELETE ON " + table + " FOR EACH ROW" + on +
           mark("OLD") + " END;\n" + pre + "_update AFTER UPDATE OF " + join(columns) + " ON " +
           table + " FOR EACH ROW WHEN config_marks_paused() = 0 AND " + changed(columns) +
           " BEGIN " + mark("OLD") + " " + mark("NEW") + " END;\n";
}

// Triggers of a part of a menu item (its option groups, their options): the item is marked.
std::string item_parts(const std::string& table, const std::string& item_of) {
    const std::string pre = "CREATE TRIGGER IF NOT EXISTS config_mark_" + table;
    auto mark = [&](const char* row) {
        std::string expr = item_of;
        // Turns "ROW.menu_item_id" into "NEW.menu_item_id" or "OLD.menu_item_id". The search
        // restarts from the beginning and ends because neither replacement contains "ROW.".
        for (std::size_t at = expr.find("ROW."); at != std::string::npos; at = expr.find("ROW."))
            expr.replace(at, 4, std::string(row) + ".");
        const std::string name = "(SELECT name FROM menu_items WHERE id = (" + expr + "))";
        return mark_rows("menu", name);
    };
    const std::string on = " FOR EACH ROW WHEN config_marks_paused() = 0 BEGIN ";
    // Updates are not compared column by column here, so one that stores equal values marks too. A
    // part moved to another item marks both items.
    return pre + "_insert AFTER INSERT ON " + table + on + mark("NEW") + " END;\n" + pre +
           "_delete AFTER DELETE ON " + table + on + mark("OLD") + " END;\n" + pre +
           "_update AFTER UPDATE ON " + table + on + mark("OLD") + " " + mark("NEW") + " END;\n";
}

// Triggers of a section that is one row of pos_settings.
std::string settings_row(const std::string& section, const std::vector<std::string>& columns) {
    // The trigger is named after the section, not the table: two sections share pos_settings, and
    // with one name IF NOT EXISTS would skip the second.
    return "CREATE TRIGGER IF NOT EXISTS config_mark_" + section + " AFTER UPDATE OF " +
           join(columns) + " ON pos_settings FOR EACH ROW WHEN config_marks_paused() = 0 AND " +
           changed(columns) + " BEGIN " + mark_rows(section, "''") +
           " END;\n";
}

std::string marks_schema() {
    // AUTOINCREMENT never reuses an id, even after the highest row is deleted. Without it,
    // re-marking a row whose mark was 7 could yield 7 again, and a push that had read up to 7
    // would clear the newer change.
    std::string sql =
        "CREATE TABLE IF NOT EXISTS config_marks ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, section TEXT NOT NULL, row_key TEXT NOT NULL, "
        "UNIQUE (section, row_key));\n";
    // These are the columns the "general" section carries. Others, such as config_version, are
    // left out, so storing a version marks nothing.
    sql += settings_row("general",
                        {"venue_name", "tax_rate_percent", "currency_symbol", "receipt_footer",
                         "custom_section_enabled", "language", "kds_enabled",
                         "cash_register_enabled", "okc_simulator_enabled", "wifi_ssid",
                         "wifi_password", "google_review_url", "happy_hour_enabled",
                         "happy_hour_start", "happy_hour_end", "happy_hour_percent",
                         "happy_hour_category"});
    sql += settings_row("storefront",
                        {"storefront_enabled", "storefront_auto_accept", "storefront_eta_min",
                         "storefront_min_order_cents", "storefront_delivery_fee_cents",
                         "storefront_allow_delivery", "storefront_allow_pickup",
                         "storefront_banner_note"});
    sql += named_rows("payment_methods", "payments", {"name", "active"});
    sql += named_rows("tables_rooms", "tables", {"name", "zone", "is_custom"});
    sql += named_rows("staff_members", "staff",
                      {"name", "role", "pin", "can_pos", "can_online", "can_kds", "can_reports",
                       "can_settings", "active"});
    sql += named_rows("menu_items", "menu",
                      {"name", "category", "price_cents", "station", "stock_qty", "is_available",
                       "active"});
    sql += item_parts("menu_option_groups", "ROW.menu_item_id");
    // An option knows only its group, so the item is found through the group's row.
    sql += item_parts("menu_option_items",
                      "SELECT menu_item_id FROM menu_option_groups WHERE id = ROW.group_id");
    return sql;
}

}  // namespace

// The earlier value is saved and put back, so when pauses nest, the end of the inner one leaves
// the outer in force. Destroy it on the thread that created it.
ConfigMarksPaused::ConfigMarksPaused() : was_(t_paused) { t_paused = true; }
ConfigMarksPaused::~ConfigMarksPaused() { t_paused = was_; }

int register_config_marks_function(sqlite3* db) {
    // Innocuous: the triggers of the schema may call it with the schema untrusted.
    return sqlite3_create_function_v2(db, "config_marks_paused", 0,
                                      SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, paused_sql,
                                      nullptr, nullptr, nullptr);
}

void create_config_marks_schema(Connection& c) { c.exec(marks_schema()); }

std::vector<std::string> marked_config_sections(const Db& db) {
    std::vector<std::string> out;
    try {
        auto conn = lock_conn(db);
        Statement st = conn->prepare("SELECT DISTINCT section FROM config_marks");
        std::set<std::string> marked;
        while (st.step()) marked.insert(st.text(0));
        // Walking the fixed list gives the order; a stored section name that is not in it is
        // dropped.
        for (std::string_view s : kConfigSections)
            if (marked.count(std::string(s))) out.emplace_back(s);
    } catch (const DbError&) {
    }
    return out;
}

// Errors are not caught here, unlike in the functions around it: an apply that cannot read the
// marks stops instead of taking them as absent.
bool any_config_marks(Connection& c) {
    return c.query_int64("SELECT EXISTS (SELECT 1 FROM config_marks)") != 0;
}

SectionMarks read_section_marks(const Db& db, std::string_view section) {
    SectionMarks m;
    try {
        auto conn = lock_conn(db);
        // One statement yields both the ids and the keys, so the highest id belongs to the same
        // rows: marks 4 and 9 give up_to 9.
        Statement st = conn->prepare("SELECT id, row_key FROM config_marks WHERE section = ?1");
        st.bind_all(std::string(section));
        while (st.step()) {
            m.up_to = std::max(m.up_to, st.int64(0));
            m.rows.insert(st.text(1));
        }
    } catch (const DbError&) {
    }
    return m;
}

void clear_section_marks(const Db& db, std::string_view section, std::int64_t up_to) {
    // Ids start at 1, so a smaller value means the push read no marks.
    if (up_to < 1) return;
    try {
        auto conn = lock_conn(db);
        // If a push read up to 9 and a row changed meanwhile, its new mark is 10 or higher and
        // survives this delete.
        conn->execute("DELETE FROM config_marks WHERE section = ?1 AND id <= ?2",
                      std::string(section), up_to);
    } catch (const DbError&) {
    }
}

}  // namespace korvel::db
