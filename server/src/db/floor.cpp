/*
 * Builds the floor plan in one pass under the connection lock: a grouped query yields a row per
 * table, and C++ turns its sums into display fields. The default tax rate is read first, on the
 * same locked connection, since the lock is not re-entrant. The custom and regular filters work on
 * an already loaded list and touch no database.
 */
#include "db/floor.hpp"

#include <limits>

#include "db/money.hpp"
#include "util/elapsed.hpp"
#include "util/text.hpp"

namespace korvel::db {
namespace {

// The joins repeat an order's row for each of its lines. So the discount is taken with MAX, where
// a SUM would count it once per line, and open_orders counts joined rows: an order with three
// lines gives 3, good only for a test against 0. The LEFT JOINs keep free tables in the result.
constexpr const char* kFloorSql =
    "SELECT t.id, t.name, t.zone, t.seats, t.is_custom, "
    "TOTAL(CASE WHEN oi.id IS NOT NULL AND COALESCE(oi.is_comp, 0) <> 1 "
    "THEN oi.unit_price_cents * oi.quantity ELSE 0 END) AS open_subtotal, "
    "COALESCE(MAX(o.discount_cents), 0) AS discount_cents, "
    "COUNT(o.id) AS open_orders, "
    "MAX(CASE WHEN o.status = 'ready' THEN 1 ELSE 0 END) AS is_ready, "
    "COALESCE(MIN(o.created_at), '') AS opened_at, "
    "COALESCE(t.reserved_note, '') AS reserved_note, "
    "MAX(o.tax_rate_percent) AS kept_tax_rate "
    "FROM tables_rooms t "
    "LEFT JOIN orders o ON o.table_id = t.id AND o.status IN ('open', 'kitchen', 'ready') "
    "LEFT JOIN order_items oi ON oi.order_id = o.id "
    "GROUP BY t.id ORDER BY t.id ASC";

// A missing row and a DbError both end at 10, so unreadable settings do not stop the floor from
// loading.
std::int64_t floor_tax_rate(Connection& conn) {
    try {
        Statement st = conn.prepare("SELECT tax_rate_percent FROM pos_settings WHERE id = 1");
        if (st.step()) return st.int64(0);
    } catch (const DbError&) {
    }
    return 10;
}

// The open subtotal arrives as a REAL (TOTAL() cannot overflow, where SUM() would fail the
// whole floor over one absurd line); exact for every sum below 2^53 cents, held at the 64-bit
// limits beyond.
std::int64_t subtotal_cents(double total) {
    // As a double this limit rounds up to 2^63, the first value that no longer fits; casting it
    // would be undefined behaviour, hence >= and not >.
    if (total >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (total <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(total);
}

std::vector<FloorTable> filter_custom(const std::vector<FloorTable>& tables, bool custom) {
    std::vector<FloorTable> out;
    for (const auto& t : tables)
        if (t.is_custom == custom) out.push_back(t);
    return out;
}

}  // namespace

std::vector<FloorTable> list_floor_tables(const Db& db) {
    ConnLock lock = lock_conn(db);
    Connection& conn = *lock;
    std::int64_t tax_rate = floor_tax_rate(conn);
    Statement st = conn.prepare(kFloorSql);
    // Read once, so every table's elapsed time is measured against the same instant.
    auto now = std::chrono::system_clock::now();
    std::vector<FloorTable> out;
    while (st.step()) {
        FloorTable t;
        t.id = st.int64(0);
        t.name = st.text(1);
        t.zone = st.text(2);
        t.seats = st.int64(3);
        t.is_custom = st.flag(4);
        std::int64_t subtotal = subtotal_cents(st.real(5));
        std::int64_t discount = st.int64(6);
        std::int64_t open_orders = st.int64(7);
        bool any_ready = st.flag(8);
        std::string opened_at = st.text(9);
        t.reserved_note = st.text(10);
        // A paid order keeps the rate it was paid at.
        const std::int64_t rate = st.optional_int64(11).value_or(tax_rate);

        std::int64_t net = saturating_sub(subtotal, discount);
        // A discount above the subtotal shows as zero: 2500 less 3000 gives -500, then 0.
        if (net < 1) net = 0;
        t.total_display = format_cents(saturating_add(net, tax_cents(net, rate)));
        // Tests the subtotal before the discount: a fully discounted table stays occupied at a
        // zero total, while one with only comp lines counts as free.
        t.occupied = open_orders > 0 && subtotal > 0;
        t.is_ready = any_ready && subtotal > 0;
        if (t.occupied && !opened_at.empty()) {
            // An unreadable opening time leaves the label empty and the minutes at 0.
            if (auto start = util::parse_rfc3339(util::trim(opened_at))) {
                auto e = util::elapsed_label(now, *start);
                t.elapsed_label = std::move(e.label);
                t.elapsed_minutes = e.minutes;
            }
        }
        out.push_back(std::move(t));
    }
    return out;
}

std::optional<std::string> table_name_by_id(const Db& db, std::int64_t table_id) {
    ConnLock lock = lock_conn(db);
    Statement st = lock->prepare("SELECT name FROM tables_rooms WHERE id = ?1");
    st.bind_all(table_id);
    if (!st.step()) return std::nullopt;
    return st.text(0);
}

void insert_table(const Db& db, std::string_view name, std::string_view zone, std::int64_t seats) {
    ConnLock lock = lock_conn(db);
    lock->execute("INSERT INTO tables_rooms (name, zone, seats, is_custom) VALUES (?1, ?2, ?3, 0)",
                  util::trimmed(name), util::trimmed(zone), seats < 1 ? std::int64_t{1} : seats);
}

std::vector<FloorTable> custom_tables(const std::vector<FloorTable>& tables) {
    return filter_custom(tables, true);
}

std::vector<FloorTable> regular_tables(const std::vector<FloorTable>& tables) {
    return filter_custom(tables, false);
}

}  // namespace korvel::db
