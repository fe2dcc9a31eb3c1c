// The main road of the terminal, timed: put an item on a table's order, read that table's order
// back, and list the floor. Runs on a file database with 50 tables and a 500-item menu, once
// through korvel::db and once as the same SQL statements through the bare SQLite C API (each
// statement prepared per call, as korvel::db does, and again with statements kept prepared), on
// two identically built databases.
//
// usage: bench_db_orders [cycles]   (default 20000)

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/floor.hpp"
#include "db/orders.hpp"
#include "util/time.hpp"

namespace fs = std::filesystem;
using namespace korvel;

namespace {

// pick() also takes its table index modulo this, so build() must create exactly as many.
constexpr int kTables = 50;
constexpr int kItems = 500;

// Ids in the order of insertion. Each database gets its own Venue, because the ids are the ones
// that database handed out.
struct Venue {
    std::vector<std::int64_t> tables;
    std::vector<std::int64_t> items;
};

// A fresh file database with the sample rows replaced by kTables tables and kItems items.
Venue build(const db::Db& d) {
    Venue v;
    db::ConnLock c = db::lock_conn(d);
    // Referring rows go first: payments and lines before orders, options before menu items, orders
    // before tables, so that no deleted row is still pointed at.
    c->exec(
        "DELETE FROM order_payments; DELETE FROM order_items; DELETE FROM orders;"
        "DELETE FROM menu_option_items; DELETE FROM menu_option_groups; DELETE FROM menu_items;"
        "DELETE FROM tables_rooms;");
    // One transaction for all 550 inserts, instead of a commit for each.
    db::Transaction tx(*c);
    for (int i = 0; i < kTables; ++i) {
        c->execute("INSERT INTO tables_rooms (name, zone, seats) VALUES (?1, 'Salon', 4)",
                   "Masa " + std::to_string(i + 1));
        // Must directly follow its insert, since the connection remembers only the latest row id.
        v.tables.push_back(c->last_insert_rowid());
    }
    for (int i = 0; i < kItems; ++i) {
        c->execute("INSERT INTO menu_items (name, category, price_cents) VALUES (?1, ?2, ?3)",
                   "Item " + std::to_string(i), "Category " + std::to_string(i % 12),
                   std::int64_t{500 + i * 10});
        v.items.push_back(c->last_insert_rowid());
    }
    tx.commit();
    return v;
}

// ---- the same statements through the C API ----

struct Raw {
    sqlite3* db = nullptr;
    bool keep_prepared = false;
    // Keyed by the address of the SQL text, not by its content: prep() finds a statement again
    // only when it is given the same constant.
    std::vector<std::pair<const char*, sqlite3_stmt*>> kept;

    // Every prep() needs a done() before the same kept statement is used again. With keep_prepared
    // the list is searched from the front, which stays short: raw_cycle() uses thirteen
    // statements.
    sqlite3_stmt* prep(const char* sql) {
        if (keep_prepared) {
            for (auto& [s, st] : kept)
                if (s == sql) return st;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
        if (keep_prepared) kept.emplace_back(sql, st);
        return st;
    }
    // Either way the statement stops being active, which ends the read or write it held open
    // outside an explicit transaction. A reset alone would keep the old bindings, hence the
    // separate clear.
    void done(sqlite3_stmt* st) {
        if (keep_prepared) {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
        } else {
            sqlite3_finalize(st);
        }
    }
    Raw() = default;
    // A copy would finalize the same statements a second time.
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    // Finalizes the kept statements but leaves the connection open; main() closes that itself.
    ~Raw() {
        for (auto& [s, st] : kept) sqlite3_finalize(st);
    }
};

const char* kItemSql = "SELECT name, price_cents, category FROM menu_items WHERE id = ?1";
const char* kActiveIdSql =
    "SELECT id FROM orders WHERE table_id = ?1 AND status IN ('open', 'kitchen', 'ready') "
    "ORDER BY id DESC LIMIT 1";
// ?4 appears twice, so one bound time fills both created_at and updated_at.
const char* kInsertOrderSql =
    "INSERT INTO orders (table_id, status, server_name, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?4)";
const char* kEqualLineSql =
    "SELECT id, quantity FROM order_items WHERE order_id = ?1 AND menu_item_id = ?2 AND "
    "options_text = ?3";
const char* kMergeSql = "UPDATE order_items SET quantity = ?1 WHERE id = ?2";
const char* kInsertLineSql =
    "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, options_text, item_note, "
    "unit_price_cents, quantity) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
const char* kStockSql = "SELECT COALESCE(stock_qty, -1) FROM menu_items WHERE id = ?1";
const char* kStampSql = "UPDATE orders SET updated_at = ?1 WHERE id = ?2";
const char* kTableOrderSql =
    "SELECT id, status, discount_cents, tip_cents, guest_name, note, server_name FROM orders "
    "WHERE table_id = ?1 AND status IN ('open', 'kitchen', 'ready') ORDER BY id DESC LIMIT 1";
// The left join keeps a line whose menu item no longer exists, with the station and category
// falling back to defaults.
const char* kLinesSql =
    "SELECT oi.id, oi.menu_item_id, oi.name_snapshot, oi.options_text, oi.item_note, "
    "oi.quantity, oi.unit_price_cents, COALESCE(mi.station, 'Kitchen'), "
    "COALESCE(mi.category, ''), COALESCE(oi.is_comp, 0), COALESCE(oi.paid_qty, 0) "
    "FROM order_items oi LEFT JOIN menu_items mi ON mi.id = oi.menu_item_id "
    "WHERE oi.order_id = ?1 ORDER BY oi.id ASC";
// SUM over no rows is NULL, so an order without payments needs the COALESCE to give 0.
const char* kPaidSql = "SELECT COALESCE(SUM(amount_cents), 0) FROM order_payments WHERE order_id = ?1";
const char* kTaxSql = "SELECT tax_rate_percent FROM pos_settings WHERE id = 1";
// The join repeats an order's columns once per line, so the discount is taken with MAX: 500 on an
// order of three lines stays 500, where SUM would give 1500. TOTAL yields a floating-point value,
// which is why raw_cycle() reads that column as a double. Tables without an order still give a
// row.
const char* kFloorSql =
    "SELECT t.id, t.name, t.zone, t.seats, t.is_custom, "
    "TOTAL(CASE WHEN oi.id IS NOT NULL AND COALESCE(oi.is_comp, 0) <> 1 "
    "THEN oi.unit_price_cents * oi.quantity ELSE 0 END) AS open_subtotal, "
    "COALESCE(MAX(o.discount_cents), 0) AS discount_cents, "
    "COUNT(o.id) AS open_orders, "
    "MAX(CASE WHEN o.status = 'ready' THEN 1 ELSE 0 END) AS is_ready, "
    "COALESCE(MIN(o.created_at), '') AS opened_at, "
    "COALESCE(t.reserved_note, '') AS reserved_note "
    "FROM tables_rooms t "
    "LEFT JOIN orders o ON o.table_id = t.id AND o.status IN ('open', 'kitchen', 'ready') "
    "LEFT JOIN order_items oi ON oi.order_id = o.id "
    "GROUP BY t.id ORDER BY t.id ASC";

std::int64_t sink = 0;  // printed at the end, so the reads cannot be optimised away

// SQLITE_TRANSIENT makes SQLite copy the text at once, so the string may change or go before the
// statement is stepped.
void bind_text(sqlite3_stmt* st, int i, const std::string& s) {
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Does by hand what korvel_cycle() asks of the library: add one piece, read the table's order,
// list the floor. There is no BEGIN, so each write commits on its own. Both ids must exist in this
// connection's database.
void raw_cycle(Raw& r, std::int64_t table_id, std::int64_t item_id) {
    std::string now = util::now_utc_rfc3339();
    // add item
    sqlite3_stmt* st = r.prep(kItemSql);
    sqlite3_bind_int64(st, 1, item_id);
    sqlite3_step(st);
    // Copied into a string before done(), because the column's text is only valid until the
    // statement is reset or finalized.
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    std::int64_t price = sqlite3_column_int64(st, 1);
    r.done(st);
    st = r.prep(kActiveIdSql);
    sqlite3_bind_int64(st, 1, table_id);
    // 0 stands for no active order, as SQLite assigns row ids from 1 up. Nothing here closes an
    // order, so only a table's first cycle inserts one and later cycles find it again.
    std::int64_t order_id = 0;
    if (sqlite3_step(st) == SQLITE_ROW) order_id = sqlite3_column_int64(st, 0);
    r.done(st);
    if (order_id == 0) {
        st = r.prep(kInsertOrderSql);
        sqlite3_bind_int64(st, 1, table_id);
        sqlite3_bind_text(st, 2, "open", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, "Cashier", -1, SQLITE_STATIC);
        bind_text(st, 4, now);
        sqlite3_step(st);
        r.done(st);
        order_id = sqlite3_last_insert_rowid(r.db);
    }
    st = r.prep(kEqualLineSql);
    sqlite3_bind_int64(st, 1, order_id);
    sqlite3_bind_int64(st, 2, item_id);
    sqlite3_bind_text(st, 3, "", 0, SQLITE_STATIC);
    std::int64_t line_id = 0, line_qty = 0;
    if (sqlite3_step(st) == SQLITE_ROW) {
        line_id = sqlite3_column_int64(st, 0);
        line_qty = sqlite3_column_int64(st, 1);
    }
    r.done(st);
    // Both branches leave their statement bound in st, and the shared step below runs whichever
    // was chosen.
    if (line_id) {
        st = r.prep(kMergeSql);
        sqlite3_bind_int64(st, 1, line_qty + 1);
        sqlite3_bind_int64(st, 2, line_id);
    } else {
        st = r.prep(kInsertLineSql);
        sqlite3_bind_int64(st, 1, order_id);
        sqlite3_bind_int64(st, 2, item_id);
        bind_text(st, 3, name);
        sqlite3_bind_text(st, 4, "", 0, SQLITE_STATIC);
        sqlite3_bind_text(st, 5, "", 0, SQLITE_STATIC);
        sqlite3_bind_int64(st, 6, price);
        sqlite3_bind_int64(st, 7, 1);
    }
    sqlite3_step(st);
    r.done(st);
    st = r.prep(kStockSql);
    sqlite3_bind_int64(st, 1, item_id);
    sqlite3_step(st);
    sink += sqlite3_column_int64(st, 0);
    r.done(st);
    st = r.prep(kStampSql);
    bind_text(st, 1, now);
    sqlite3_bind_int64(st, 2, order_id);
    sqlite3_step(st);
    r.done(st);

    // load table order
    st = r.prep(kTableOrderSql);
    sqlite3_bind_int64(st, 1, table_id);
    // Looked up again from the table alone, as a separate read of the order would have to do,
    // although the id is already known.
    if (sqlite3_step(st) == SQLITE_ROW) order_id = sqlite3_column_int64(st, 0);
    r.done(st);
    st = r.prep(kLinesSql);
    sqlite3_bind_int64(st, 1, order_id);
    while (sqlite3_step(st) == SQLITE_ROW) sink += sqlite3_column_int64(st, 5);
    r.done(st);
    st = r.prep(kPaidSql);
    sqlite3_bind_int64(st, 1, order_id);
    sqlite3_step(st);
    sink += sqlite3_column_int64(st, 0);
    r.done(st);

    // floor
    st = r.prep(kTaxSql);
    sqlite3_step(st);
    sink += sqlite3_column_int64(st, 0);
    r.done(st);
    st = r.prep(kFloorSql);
    while (sqlite3_step(st) == SQLITE_ROW) sink += static_cast<std::int64_t>(sqlite3_column_double(st, 5));
    r.done(st);
}

// The three library calls that raw_cycle() is measured against. The sink takes the number of lines
// and tables here, not quantities and sums.
void korvel_cycle(const db::Db& d, std::int64_t table_id, std::int64_t item_id) {
    db::add_order_item(d, table_id, item_id, 1, {}, std::nullopt, std::nullopt);
    sink += static_cast<std::int64_t>(db::load_table_order(d, table_id).lines.size());
    sink += static_cast<std::int64_t>(db::list_floor_tables(d).size());
}

// The item of cycle i: tables in turn, items so that lines both merge and grow.
std::pair<std::int64_t, std::int64_t> pick(const Venue& v, int i) {
    // A table comes round every 50 cycles and its item index then moves by 57, which is 17 modulo
    // 40. Table 0 gets items 0, 17, 34, 11 and so on. As 17 and 40 share no factor, it sees all 40
    // items before one repeats: orders grow to 40 lines over the first 2000 cycles, and after that
    // only quantities rise. With 20000 cycles each line ends at quantity 10.
    return {v.tables[i % kTables], v.items[(i / kTables * 7 + i) % 40]};
}

// Runs cycles [from, to) of f and returns the seconds they took.
template <class F>
double timed(int from, int to, F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = from; i < to; ++i) f(i);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The connection settings open_database uses for a file.
void open_raw(Raw& r, const std::string& path, bool keep) {
    r.keep_prepared = keep;
    // Opens without the create flag, so the file must already have been built. NOMUTEX drops
    // SQLite's own locking of the connection, so it must not be used by two threads at once.
    sqlite3_open_v2(path.c_str(), &r.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // WAL mode is stored in the file, but the other settings belong to the connection and have to
    // be given at each open.
    sqlite3_exec(r.db,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA mmap_size = 67108864;"
                 "PRAGMA busy_timeout = 5000; PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY;"
                 "PRAGMA cache_size = -16000;",
                 nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = argc > 1 ? std::atoi(argv[1]) : 20000;
    fs::path dir = fs::temp_directory_path() / ("korvel-bench-orders-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // Three identically built databases (same schema, pragmas and rows); the variants take
    // turns in rounds so that a busy machine slows them alike.
    auto prepared = [&](const char* name) {
        std::string path = (dir / name).string();
        db::Db d = db::open_database(path);
        return std::make_pair(d, build(d));
    };
    auto [ours_db, ours_venue] = prepared("korvel.db");
    // Only the ids are kept; the library's handle in the returned pair goes at the end of the
    // statement, before the same file is opened through the C API.
    auto per_call_venue = prepared("raw.db").second;
    auto kept_venue = prepared("raw-kept.db").second;
    Raw per_call, kept;
    open_raw(per_call, (dir / "raw.db").string(), false);
    open_raw(kept, (dir / "raw-kept.db").string(), true);

    double t_ours = 0, t_per_call = 0, t_kept = 0;
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        // Integer arithmetic splits the cycles without gap or overlap: 25 cycles give 0 to 2, then
        // 2 to 5, and the last round ends at 25. All three variants run the same range in each
        // round, so they do the same work.
        int from = cycles * round / kRounds, to = cycles * (round + 1) / kRounds;
        t_ours += timed(from, to, [&](int i) {
            auto [t, it] = pick(ours_venue, i);
            korvel_cycle(ours_db, t, it);
        });
        t_per_call += timed(from, to, [&](int i) {
            auto [t, it] = pick(per_call_venue, i);
            raw_cycle(per_call, t, it);
        });
        t_kept += timed(from, to, [&](int i) {
            auto [t, it] = pick(kept_venue, i);
            raw_cycle(kept, t, it);
        });
    }
    double ours = cycles / t_ours, raw_per_call = cycles / t_per_call, raw_kept = cycles / t_kept;
    for (Raw* r : {&per_call, &kept}) {
        // sqlite3_close refuses a connection that still has statements, so these go first. The
        // list is then cleared, or the destructor would finalize them again.
        for (auto& [sql, st] : r->kept) sqlite3_finalize(st);
        r->kept.clear();
        sqlite3_close(r->db);
    }
    // Lets go of the library's handle before its files are deleted.
    ours_db = db::Db{};
    fs::remove_all(dir);

    std::printf("db_orders: %d cycles of add item + load table order + list floor tables\n", cycles);
    std::printf("  (file database, %d tables, %d menu items)\n", kTables, kItems);
    std::printf("  korvel::db                          %10.0f cycles/s\n", ours);
    std::printf("  SQLite C API, prepared per call     %10.0f cycles/s\n", raw_per_call);
    std::printf("  SQLite C API, statements kept       %10.0f cycles/s\n", raw_kept);
    // A rate of 4000 cycles/s against 8000 prints 0.50. The target is only shown; the exit status
    // stays 0 whatever the ratio.
    std::printf("  ratio korvel / C API per call       %10.2f (target >= 0.5)\n", ours / raw_per_call);
    std::printf("  ratio korvel / C API kept           %10.2f\n", ours / raw_kept);
    std::printf("  (checksum %lld)\n", static_cast<long long>(sink));
    return 0;
}
