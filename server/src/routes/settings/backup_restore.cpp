// The backup restore: an uploaded SQLite database file replaces the business database in place,
// page by page through SQLite's online backup, while the server keeps serving. The upload is
// checked read-only, then migrated to the current schema on its staged copy, so the pages and
// handlers find every column they read right after the restore, without a restart.
//
// An upload is data, never code: the schema makes no trigger and no view, so a file that
// brings any (or any other object the schema does not make) is refused before anything of it
// runs. A trigger in the live file would run on every later write, whatever pragma is set.
// Nor does any rule of the file's own tables survive: a DEFAULT, a CHECK or an ON CONFLICT
// clause would change every later sale. What goes live is a new file whose tables and indexes
// the schema itself made, holding the upload's rows column by column, and only when its values
// lie within what the forms let anyone enter.
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/daily_figures.hpp"
#include "db/money.hpp"
#include "db/schema.hpp"
#include "db/menu.hpp"
#include "db/order_payment.hpp"
#include "db/sqlite.hpp"
#include "db/tabs.hpp"
#include "records/json_write.hpp"
#include "routes/settings/frame.hpp"
#include "routes/settings/handlers.hpp"
#include "util/trim.hpp"
#include "util/uuid.hpp"

namespace korvel::routes::settings {

namespace fs = std::filesystem;

namespace {

constexpr char kSqliteHeader[16] = "SQLite format 3";  // with its NUL byte
const char* const kNotOurs = "Seçilen dosya geçerli bir Korvel veritabanı değil.";

http::Response restore_answer(int status, std::optional<std::string> message) {
    nlohmann::json j = {{"ok", !message}};
    if (message) j["message"] = *message;
    return http::Response::json_text(records::dump_compact(j), status);
}

// The staged file and what SQLite may have left beside it; failures are of no consequence.
void remove_staging(const fs::path& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path.string() + suffix, ec);
}

// What a business database of this version is made of, read once from a new one: its tables
// and indexes by (type, name), the shape of every column (declared type, key position,
// generated or not), and per table the columns that hold money or the quantities money is
// counted from.
struct SchemaShape {
    std::set<std::pair<std::string, std::string>> objects;
    std::map<std::string, std::map<std::string, std::string>> columns;
    std::map<std::string, std::vector<std::string>> money_columns;
    // The CREATE statements of the schema's tables and of its indexes, in the order the schema
    // made them, and per table the columns a row is copied by (generated ones have no value of
    // their own to copy).
    std::vector<std::string> table_sql;
    std::vector<std::string> index_sql;
    std::vector<std::string> trigger_sql;
    std::map<std::string, std::vector<std::string>> stored_columns;
};

constexpr const char* kObjectsSql = "SELECT type, name, sql IS NOT NULL FROM sqlite_master";
constexpr const char* kColumnsSql =
    "SELECT name, type || '|' || pk || '|' || hidden FROM pragma_table_xinfo(?1)";
// What SQLite makes of its own (sqlite_sequence, the indexes of UNIQUE constraints) comes with
// the CREATE TABLE statements.
constexpr const char* kCreatesSql =
    "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND type IN ('table', 'index', 'trigger') "
    "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid";

std::string quoted_name(const std::string& name) {
    std::string out = "\"";
    for (char ch : name) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return out + "\"";
}

bool money_column(const std::string& column) {
    return column == "quantity" || column == "paid_qty" ||
           (column.size() > 6 && column.compare(column.size() - 6, 6, "_cents") == 0);
}

std::map<std::string, std::string> column_shapes(db::Connection& c, const std::string& table) {
    std::map<std::string, std::string> out;
    auto st = c.prepare(kColumnsSql);
    st.bind_all(table);
    while (st.step()) out.emplace(st.text(0), st.text(1));
    return out;
}

const SchemaShape& schema_shape() {
    static const SchemaShape shape = [] {
        SchemaShape s;
        db::Db fresh = db::open_database(":memory:");
        auto c = db::lock_conn(fresh);
        auto st = c->prepare(kObjectsSql);
        while (st.step()) s.objects.emplace(st.text(0), st.text(1));
        for (const auto& object : s.objects) {
            if (object.first != "table") continue;
            s.columns[object.second] = column_shapes(*c, object.second);
            for (const auto& [col, how] : s.columns[object.second])
                if (money_column(col)) s.money_columns[object.second].push_back(col);
        }
        auto creates = c->prepare(kCreatesSql);
        while (creates.step()) {
            const std::string type = creates.text(0), name = creates.text(1);
            (type == "table" ? s.table_sql : type == "index" ? s.index_sql : s.trigger_sql)
                .push_back(creates.text(2));
            if (type != "table") continue;
            auto cols = c->prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
            cols.bind_all(name);
            while (cols.step()) s.stored_columns[name].push_back(cols.text(0));
        }
        return s;
    }();
    return shape;
}

// Tables SQLite keeps for the query planner (ANALYZE); nothing reads them but SQLite itself.
bool planner_statistics(const std::string& type, const std::string& name) {
    return type == "table" && (name == "sqlite_stat1" || name == "sqlite_stat2" ||
                               name == "sqlite_stat3" || name == "sqlite_stat4");
}

// True when every table of the file is one the schema makes (an older version's file holds a
// part of them) and it brings no trigger and no view: nothing of anyone else's. Indexes are
// dropped from the staged copy and made again by the migration (drop_indexes), so only the
// ones SQLite makes for a table's UNIQUE constraints are looked at here.
bool only_schema_objects(db::Connection& staged) {
    const SchemaShape& shape = schema_shape();
    auto st = staged.prepare(kObjectsSql);
    while (st.step()) {
        const std::string type = st.text(0), name = st.text(1);
        const bool explicit_index = type == "index" && st.flag(2);
        if (explicit_index || planner_statistics(type, name)) continue;
        if (!shape.objects.contains({type, name})) return false;
    }
    return true;
}

// Drops every index and trigger the file defines itself, so that the migration makes the
// schema's own, whatever definition the file gave them (a trigger of the schema's name with
// another body included).
void drop_indexes(db::Connection& staged) {
    std::vector<std::pair<std::string, std::string>> names;
    {
        auto st = staged.prepare(
            "SELECT type, name FROM sqlite_master WHERE type IN ('index', 'trigger') AND sql IS NOT NULL");
        while (st.step()) names.emplace_back(st.text(0), st.text(1));
    }
    for (const auto& [type, name] : names)
        staged.exec((type == "index" ? "DROP INDEX " : "DROP TRIGGER ") + quoted_name(name));
}

// True when the migrated copy's tables have exactly the schema's columns, each declared as the
// schema declares it: no column of anyone else's, none turned into a generated one or given
// another type.
bool columns_as_the_schema(db::Connection& staged) {
    for (const auto& [table, columns] : schema_shape().columns)
        if (column_shapes(staged, table) != columns) return false;
    return true;
}

// Whether the staged database is one of ours and sound enough to replace the live one with:
// both core tables present, nothing in it the schema does not make, and SQLite's own check of
// its pages finds nothing wrong. A damaged file would otherwise overwrite good data with pages
// that cannot be read.
bool usable_backup(db::Connection& staged) {
    try {
        if (staged.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND "
                               "name IN ('pos_settings', 'orders')") < 2)
            return false;
        if (!only_schema_objects(staged)) return false;
        return staged.query_text("PRAGMA quick_check") == "ok";
    } catch (const db::DbError&) {
        return false;
    }
}

// True when every amount and quantity of the rebuilt copy is an integer (or missing) within
// the largest amount a till takes: a text or a real there ('abc', 1e300) is nothing the system
// wrote, every page and export that reads the column would fail on it, and an amount held at
// the 64-bit limit would make every sum over it overflow.
bool money_is_whole(db::Connection& staged) {
    const std::string bound = std::to_string(db::kMaxAmountCents);
    for (const auto& [table, columns] : schema_shape().money_columns) {
        std::string sql = "SELECT EXISTS (SELECT 1 FROM \"" + table + "\" WHERE ";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i) sql += " OR ";
            const std::string col = "\"" + columns[i] + "\"";
            sql += "typeof(" + col + ") NOT IN ('integer', 'null') OR " + col + " > " + bound +
                   " OR " + col + " < -" + bound;
        }
        sql += ")";
        if (staged.query_int64(sql) != 0) return false;
    }
    return true;
}

// True when the values the forms bound lie within those bounds: a tax rate of 0..100, a happy
// hour of 1..90 %, prices and extras not below 0, lines of at least one portion, stamps and
// tracked stock within their limits. Outside them every later
// bill (a tax of -100 %, a negative price) or every list that reads them would come out wrong.
bool values_within_the_forms(db::Connection& rebuilt) {
    const std::string stamps = std::to_string(db::kMaxStamps);
    const std::string stock = std::to_string(db::kMaxStockQty);
    const std::string checks[] = {
        "SELECT EXISTS (SELECT 1 FROM pos_settings WHERE tax_rate_percent NOT BETWEEN 0 AND 100 "
        "OR happy_hour_percent NOT BETWEEN 1 AND 90)",
        "SELECT EXISTS (SELECT 1 FROM menu_items WHERE price_cents < 0 OR stock_qty > " + stock +
            " OR stock_qty < -" + stock + ")",
        "SELECT EXISTS (SELECT 1 FROM menu_option_items WHERE extra_price_cents < 0)",
        "SELECT EXISTS (SELECT 1 FROM order_items WHERE unit_price_cents < 0 OR quantity < 1)",
        "SELECT EXISTS (SELECT 1 FROM customers WHERE stamps NOT BETWEEN 0 AND " + stamps + ")",
    };
    for (const std::string& sql : checks)
        if (rebuilt.query_int64(sql) != 0) return false;
    return true;
}

// The schema's yes/no columns: 0 or 1 is all the system ever writes there, and a text ('yes') or
// another number in one fails every read that takes it as a flag.
bool flag_column(const std::string& column) {
    static const std::set<std::string> flags = {
        "active", "auto_print", "auto_print_kitchen", "auto_print_online", "can_kds", "can_online",
        "can_pos", "can_reports", "can_settings", "cash_register_enabled", "custom_section_enabled",
        "enabled", "from_cloud", "happy_hour_enabled", "is_available", "is_comp", "is_custom",
        "is_required", "kds_enabled", "okc_simulator_enabled", "print_other_items", "setup_completed",
        "split_by_category", "storefront_allow_delivery", "storefront_allow_pickup",
        "storefront_auto_accept", "storefront_enabled", "synced"};
    return flags.contains(column);
}

// True when every value of the rebuilt copy has the type its column declares (an INTEGER column
// holds integers, a TEXT column text, a REAL column numbers; NULL where the schema lets it) and
// every flag is 0 or 1. The rebuilt tables' own affinity has already turned what converts
// without loss ('5', 10.0) into the declared type, so what is left is a value the system never
// wrote: a tax rate of 10.9 or a flag of 'yes' would fail every read of its row, and with it
// every payment, cart and floor view.
bool values_of_their_columns_type(db::Connection& rebuilt) {
    for (const auto& [table, columns] : schema_shape().columns) {
        std::string where;
        for (const auto& [column, how] : columns) {
            const std::string type = how.substr(0, how.find('|'));
            const std::string hidden = how.substr(how.rfind('|') + 1);
            if (hidden != "0") continue;  // a generated column has no value of its own
            const std::string col = quoted_name(column);
            std::string allowed;
            if (type == "INTEGER") allowed = "'integer', 'null'";
            else if (type == "TEXT") allowed = "'text', 'null'";
            else if (type == "REAL") allowed = "'real', 'integer', 'null'";
            else continue;
            where += (where.empty() ? "" : " OR ") + ("typeof(" + col + ") NOT IN (" + allowed + ")");
            if (flag_column(column)) where += " OR " + col + " NOT IN (0, 1)";
        }
        if (where.empty()) continue;
        if (rebuilt.query_int64("SELECT EXISTS (SELECT 1 FROM " + quoted_name(table) + " WHERE " + where + ")") != 0)
            return false;
    }
    return true;
}

// True when the money the rebuilt copy carries can be billed on: every order's kept tax rate
// within 0..100 (or none), no payment below zero ("pay the rest" would charge more than the
// bill), and every id counter below 2^53, far from the 64-bit end at which every new order or
// payment would fail.
bool money_within_bounds(db::Connection& rebuilt) {
    const char* const checks[] = {
        "SELECT EXISTS (SELECT 1 FROM orders WHERE tax_rate_percent NOT BETWEEN 0 AND 100)",
        "SELECT EXISTS (SELECT 1 FROM order_payments WHERE amount_cents < 0)",
        "SELECT EXISTS (SELECT 1 FROM sqlite_sequence WHERE typeof(seq) <> 'integer' "
        "OR seq >= 9007199254740992 OR seq < 0)",
    };
    for (const char* sql : checks)
        if (rebuilt.query_int64(sql) != 0) return false;
    return true;
}

// True when every payment method of the rebuilt copy is a name the payment methods form would
// have added beside the ones before it: a look-alike of another method or of the open account
// would take money that staff book elsewhere.
bool methods_the_form_would_take(db::Connection& rebuilt) {
    std::vector<std::string> before;
    auto st = rebuilt.prepare("SELECT name FROM payment_methods ORDER BY id");
    while (st.step()) {
        const std::string name = util::trimmed(st.text(0));
        if (name.empty() || db::payment_method_name_refusal(name, before)) return false;
        before.push_back(name);
    }
    return true;
}

// The staged file opened for writing, its own indexes dropped and migrated to the current
// schema as the next start of the server would. False when it cannot be opened or migrated (a
// table the migration cannot bring up to date, such as a settings table without its columns)
// or its columns are not the schema's.
bool migrate_staged(const fs::path& staging) {
    try {
        db::Db staged =
            db::db_on_connection(db::Connection(staging.string(), SQLITE_OPEN_READWRITE));
        drop_indexes(*db::lock_conn(staged));
        db::migrate_schema(staged);
        return columns_as_the_schema(*db::lock_conn(staged));
    } catch (const db::DbError&) {
        return false;
    }
}

// A new database at `path` in pages of the live database's size (an online backup into a
// database in WAL mode cannot change its page size): the schema's own tables, the migrated
// copy's rows copied into them column by column (a row the schema's constraints refuse, such
// as a NULL amount, refuses the file), its AUTOINCREMENT counters, then the schema's indexes.
// Nothing when a row does not fit or a value lies outside the forms' bounds or is no whole
// amount.
std::optional<db::Connection> rebuilt_copy(const fs::path& path, const fs::path& migrated,
                                           std::int64_t page_size) {
    const SchemaShape& shape = schema_shape();
    try {
        db::Connection out(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        out.exec("PRAGMA page_size = " + std::to_string(page_size));
        // Old lines may point at orders or items that are gone, as the migration allows.
        out.exec("PRAGMA foreign_keys = OFF");
        out.execute("ATTACH DATABASE ?1 AS src", migrated.string());
        {
            db::Transaction tx(out);
            for (const std::string& sql : shape.table_sql) out.exec(sql);
            for (const auto& [table, columns] : shape.stored_columns) {
                std::string list;
                for (const std::string& col : columns) list += (list.empty() ? "" : ", ") + quoted_name(col);
                out.exec("INSERT INTO main." + quoted_name(table) + " (" + list + ") SELECT " + list +
                         " FROM src." + quoted_name(table));
            }
            if (out.query_int64("SELECT COUNT(*) FROM src.sqlite_master WHERE name = 'sqlite_sequence'") > 0) {
                // A counter is never set below the highest id copied, so no id is handed out twice.
                out.exec(
                    "UPDATE main.sqlite_sequence SET seq = MAX(seq, COALESCE((SELECT MAX(s.seq) FROM "
                    "src.sqlite_sequence s WHERE s.name = main.sqlite_sequence.name AND "
                    "typeof(s.seq) = 'integer'), 0))");
                out.exec(
                    "INSERT INTO main.sqlite_sequence (name, seq) SELECT s.name, MAX(s.seq) FROM "
                    "src.sqlite_sequence s WHERE typeof(s.seq) = 'integer' AND s.name IN (SELECT name "
                    "FROM main.sqlite_master WHERE type = 'table') AND s.name NOT IN (SELECT name FROM "
                    "main.sqlite_sequence) GROUP BY s.name");
            }
            // As in the migration, an index that old rows break (a unique one over duplicates)
            // is left for the next start to try again.
            for (const std::string& sql : shape.index_sql) {
                try {
                    out.exec(sql);
                } catch (const db::DbError&) {
                }
            }
            // The schema's triggers come after the rows, which they must not see arrive.
            for (const std::string& sql : shape.trigger_sql) out.exec(sql);
            tx.commit();
        }
        out.exec("DETACH DATABASE src");
        if (!money_is_whole(out) || !values_of_their_columns_type(out) || !money_within_bounds(out) ||
            !values_within_the_forms(out) || !methods_the_form_would_take(out))
            return std::nullopt;
        if (out.query_int64("PRAGMA page_size") != page_size) return std::nullopt;
        // The file's daily figures are not taken on trust: they are made again from its orders.
        db::rebuild_daily_figures(out, db::local_yesterday());
        return out;
    } catch (const db::DbError&) {
        return std::nullopt;
    }
}

// Copies the staged database over the live one, 100 pages per step. The caller holds the live
// connection's lock throughout, so the steps follow each other without a pause (a pause would
// only keep the terminals waiting longer); only a busy file is waited for. Returns the message
// of a failure; the live database is unchanged then, since finishing an unfinished backup rolls
// back its write.
std::optional<std::string> copy_into(db::Connection& live, db::Connection& staged) {
    sqlite3_backup* backup = sqlite3_backup_init(live.raw(), "main", staged.raw(), "main");
    if (!backup) return std::string("Geri yükleme başlatılamadı: ") + sqlite3_errmsg(live.raw());
    std::optional<std::string> failure;
    for (;;) {
        const int rc = sqlite3_backup_step(backup, 100);
        if (rc == SQLITE_DONE) break;
        if (rc == SQLITE_OK) continue;
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        failure = std::string("Geri yükleme tamamlanamadı: ") + sqlite3_errstr(rc);
        break;
    }
    sqlite3_backup_finish(backup);
    return failure;
}

}  // namespace

http::Response backup_restore(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    if (!can_settings(*state, req)) return restore_answer(403, "Yetkisiz");
    db::Db db = accounts::request_db(*state, req);

    const std::string& body = req.body;
    if (body.size() < sizeof kSqliteHeader || std::memcmp(body.data(), kSqliteHeader, sizeof kSqliteHeader) != 0)
        return restore_answer(400, "Geçersiz veritabanı dosyası (SQLite formatı değil).");

    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return restore_answer(400, "Failed staging backup: " + ec.message());
    const fs::path staging = tmp / ("korvel_restore_" + util::new_uuid_v4() + ".db");
    {
        std::ofstream out(staging, std::ios::binary | std::ios::trunc);
        if (out) out.write(body.data(), static_cast<std::streamsize>(body.size()));
        if (out) out.close();
        if (!out) {
            const std::string reason = std::strerror(errno);
            remove_staging(staging);
            return restore_answer(400, "Failed staging backup: " + reason);
        }
    }

    // The checks read the upload without writing to it; only a file that passes them is
    // brought up to the current schema, on the staged copy, and only a migrated copy replaces
    // the live data. The live database is untouched by every refusal.
    try {
        db::Connection checked(staging.string(), SQLITE_OPEN_READONLY);
        if (!usable_backup(checked)) {
            remove_staging(staging);
            return restore_answer(400, kNotOurs);
        }
    } catch (const db::DbError& e) {
        remove_staging(staging);
        return restore_answer(400, std::string("Geçersiz yedek: ") + e.what());
    }
    const fs::path rebuilt_path = staging.string() + ".rebuilt";
    std::optional<std::string> failure;
    {
        const std::int64_t page_size = db::lock_conn(db)->query_int64("PRAGMA page_size");
        std::optional<db::Connection> rebuilt;
        if (migrate_staged(staging)) rebuilt = rebuilt_copy(rebuilt_path, staging, page_size);
        if (!rebuilt) {
            failure = kNotOurs;
        } else {
            auto live = db::lock_conn(db);
            failure = copy_into(*live, *rebuilt);
        }
    }
    remove_staging(staging);
    remove_staging(rebuilt_path);
    if (failure) return restore_answer(400, *failure);

    db::invalidate_all_caches(db);
    state->events->send("sync_updated");
    return restore_answer(200, std::nullopt);
}

}  // namespace korvel::routes::settings
