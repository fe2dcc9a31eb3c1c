#include "db/daily_figures.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace korvel::db {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS report_day_rows (
    kind INTEGER NOT NULL,
    day TEXT NOT NULL,
    seq INTEGER NOT NULL,
    label TEXT NOT NULL,
    v1 REAL NOT NULL DEFAULT 0,
    v2 REAL NOT NULL DEFAULT 0,
    v3 REAL NOT NULL DEFAULT 0,
    v4 REAL NOT NULL DEFAULT 0,
    v5 REAL NOT NULL DEFAULT 0,
    PRIMARY KEY (kind, day, seq)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS report_day_stale (day TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS report_day_order_insert AFTER INSERT ON orders
WHEN substr(NEW.updated_at, 1, 10) <= (SELECT through FROM report_day_state WHERE id = 1)
BEGIN
    INSERT OR IGNORE INTO report_day_stale (day) VALUES (substr(NEW.updated_at, 1, 10));
END;
CREATE TRIGGER IF NOT EXISTS report_day_order_update AFTER UPDATE ON orders
WHEN substr(OLD.updated_at, 1, 10) <= (SELECT through FROM report_day_state WHERE id = 1)
  OR substr(NEW.updated_at, 1, 10) <= (SELECT through FROM report_day_state WHERE id = 1)
BEGIN
    INSERT OR IGNORE INTO report_day_stale (day) SELECT substr(OLD.updated_at, 1, 10)
        WHERE substr(OLD.updated_at, 1, 10) <= (SELECT through FROM report_day_state WHERE id = 1);
    INSERT OR IGNORE INTO report_day_stale (day) SELECT substr(NEW.updated_at, 1, 10)
        WHERE substr(NEW.updated_at, 1, 10) <= (SELECT through FROM report_day_state WHERE id = 1);
END;
CREATE TRIGGER IF NOT EXISTS report_day_order_delete AFTER DELETE ON orders
WHEN substr(OLD.updated_at, 1, 10) <= (SELECT through FROM report_day_state WHERE id = 1)
BEGIN
    INSERT OR IGNORE INTO report_day_stale (day) VALUES (substr(OLD.updated_at, 1, 10));
END;
)sql";

// The same three triggers on order_items and order_payments: a row marks the day of its order
// (both orders when an update moves it to another).
#define KORVEL_DAY_OF(order) "(SELECT substr(updated_at, 1, 10) FROM orders WHERE id = " order ")"
#define KORVEL_MARK_DAY_OF(order)                                                           \
    "INSERT OR IGNORE INTO report_day_stale (day) SELECT d FROM (SELECT " KORVEL_DAY_OF(order) \
    " AS d) WHERE d <= (SELECT through FROM report_day_state WHERE id = 1);"
#define KORVEL_LINE_TRIGGERS(table)                                                              \
    "CREATE TRIGGER IF NOT EXISTS report_day_" table "_insert AFTER INSERT ON " table            \
    " BEGIN " KORVEL_MARK_DAY_OF("NEW.order_id") " END;"                                        \
    "CREATE TRIGGER IF NOT EXISTS report_day_" table "_update AFTER UPDATE ON " table            \
    " BEGIN " KORVEL_MARK_DAY_OF("OLD.order_id") KORVEL_MARK_DAY_OF("NEW.order_id") " END;"     \
    "CREATE TRIGGER IF NOT EXISTS report_day_" table "_delete AFTER DELETE ON " table            \
    " BEGIN " KORVEL_MARK_DAY_OF("OLD.order_id") " END;"

constexpr const char* kLineTriggers = KORVEL_LINE_TRIGGERS("order_items") KORVEL_LINE_TRIGGERS("order_payments");

// The window of the reading queries, written as idx_orders_status_day has it so that it is one
// range of that index; every query reads its rows in that index's order, day by day.
#define KORVEL_DAYS(alias) \
    "substr(" alias "updated_at, 1, 10) >= ?1 AND substr(" alias "updated_at, 1, 10) <= ?2"

// The labels of each day in the order they first appear, with their sums; given out day by day
// when done. (The reading queries go down the orders day by day, so the order of first
// appearance within a day is the order in which one long read of the window meets them.)
class DayGroups {
public:
    struct Slot {
        DayRow row;
        std::int64_t last_order = 0;  // the payments count each order once per method
        bool counted = false;
    };
    explicit DayGroups(std::vector<DayRow>& out) : out_(out) {}
    ~DayGroups() {
        for (auto& [day, d] : days_)
            for (auto& slot : d.slots) out_.push_back(std::move(slot.row));
    }
    Slot& at(const std::string& day, std::string label) {
        Day& d = days_[day];
        auto [it, added] = d.index.try_emplace(std::move(label), d.slots.size());
        if (added) {
            Slot slot;
            slot.row.day = day;
            slot.row.seq = static_cast<int>(d.slots.size());
            slot.row.label = it->first;
            d.slots.push_back(std::move(slot));
        }
        return d.slots[it->second];
    }

private:
    struct Day {
        std::unordered_map<std::string, std::size_t> index;
        std::vector<Slot> slots;
    };
    std::vector<DayRow>& out_;
    std::map<std::string, Day> days_;
};

// The rows of one kind for the days lo..hi, read from the orders.
void compute_rows(Connection& c, DayKind kind, std::string_view lo, std::string_view hi,
                  std::vector<DayRow>& out) {
    switch (kind) {
        case DayKind::totals: {
            Statement st = c.prepare(
                "SELECT substr(updated_at, 1, 10), status, COUNT(*), TOTAL(total_cents), "
                "TOTAL(discount_cents) FROM orders WHERE status IN ('closed', 'refunded') AND " KORVEL_DAYS("")
                " GROUP BY status, substr(updated_at, 1, 10)");
            st.bind_all(lo, hi);
            std::map<std::string, DayRow> days;
            while (st.step()) {
                DayRow& r = days[st.text(0)];
                if (st.text(1) == "closed") {
                    r.v[0] = st.real(2);
                    r.v[1] = st.real(3);
                    r.v[2] = st.real(4);
                } else {
                    r.v[3] = st.real(2);
                    r.v[4] = st.real(3);
                }
            }
            for (auto& [day, r] : days) {
                r.day = day;
                out.push_back(std::move(r));
            }
            return;
        }
        case DayKind::payments: {
            // Orders first (CROSS JOIN keeps that order), so the payments of one order come
            // together and the distinct orders of a method are counted as they pass.
            Statement st = c.prepare(
                "SELECT substr(o.updated_at, 1, 10), p.payment_method, p.order_id, p.amount_cents "
                "FROM orders o CROSS JOIN order_payments p ON p.order_id = o.id "
                "WHERE o.status = 'closed' AND " KORVEL_DAYS("o."));
            st.bind_all(lo, hi);
            DayGroups groups(out);
            while (st.step()) {
                DayGroups::Slot& g = groups.at(st.text(0), st.text(1));
                const std::int64_t order = st.int64(2);
                if (!g.counted || g.last_order != order) ++g.row.v[0];
                g.counted = true;
                g.last_order = order;
                g.row.v[1] += st.real(3);
            }
            return;
        }
        case DayKind::items: {
            Statement st = c.prepare(
                "SELECT substr(o.updated_at, 1, 10), i.name_snapshot, i.quantity, "
                "CASE WHEN i.is_comp = 1 THEN 0 ELSE i.unit_price_cents * i.quantity END "
                "FROM orders o CROSS JOIN order_items i ON i.order_id = o.id "
                "WHERE o.status = 'closed' AND " KORVEL_DAYS("o."));
            st.bind_all(lo, hi);
            DayGroups groups(out);
            while (st.step()) {
                DayRow& r = groups.at(st.text(0), st.text(1)).row;
                r.v[0] += st.real(2);
                r.v[1] += st.real(3);
            }
            return;
        }
        case DayKind::servers_closed:
        case DayKind::servers_refunded: {
            const bool closed = kind == DayKind::servers_closed;
            Statement st = c.prepare(
                closed ? "SELECT substr(updated_at, 1, 10), server_name, total_cents FROM orders "
                         "WHERE status = 'closed' AND " KORVEL_DAYS("")
                       : "SELECT substr(updated_at, 1, 10), server_name, total_cents FROM orders "
                         "WHERE status = 'refunded' AND " KORVEL_DAYS(""));
            st.bind_all(lo, hi);
            DayGroups groups(out);
            while (st.step()) {
                DayRow& r = groups.at(st.text(0), st.text(1)).row;
                ++r.v[0];
                if (closed) r.v[1] += st.real(2);
            }
            return;
        }
        case DayKind::comps: {
            // Every order of the day whatever its status (the six an order takes), open ones too.
            Statement st = c.prepare(
                "SELECT substr(o.updated_at, 1, 10), o.server_name, oi.quantity "
                "FROM orders o CROSS JOIN order_items oi ON oi.order_id = o.id AND oi.is_comp = 1 "
                "WHERE o.status IN ('open', 'kitchen', 'ready', 'closed', 'refunded', 'voided') "
                "AND " KORVEL_DAYS("o."));
            st.bind_all(lo, hi);
            std::map<std::pair<std::string, std::string>, double> sums;
            while (st.step()) sums[{st.text(0), st.text(1)}] += st.real(2);
            // seq numbers the servers of each day; their order does not matter here.
            std::string day;
            int seq = 0;
            for (auto& [key, qty] : sums) {
                seq = key.first == day ? seq + 1 : 0;
                day = key.first;
                DayRow r;
                r.day = key.first;
                r.seq = seq;
                r.label = key.second;
                r.v[0] = qty;
                out.push_back(std::move(r));
            }
            return;
        }
    }
}

constexpr DayKind kKinds[] = {DayKind::totals,         DayKind::payments,         DayKind::items,
                              DayKind::servers_closed, DayKind::servers_refunded, DayKind::comps};

// Replaces the stored rows of lo..hi with rows read from the orders now.
void store_days(Connection& c, std::string_view lo, std::string_view hi) {
    for (DayKind kind : kKinds) {
        c.execute("DELETE FROM report_day_rows WHERE kind = ?1 AND day >= ?2 AND day <= ?3",
                  static_cast<int>(kind), lo, hi);
        std::vector<DayRow> rows;
        compute_rows(c, kind, lo, hi, rows);
        Statement ins = c.prepare(
            "INSERT INTO report_day_rows (kind, day, seq, label, v1, v2, v3, v4, v5) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        for (const DayRow& r : rows) {
            ins.reset();
            ins.bind_all(static_cast<int>(kind), r.day, r.seq, r.label, r.v[0], r.v[1], r.v[2], r.v[3], r.v[4]);
            ins.run();
        }
    }
}

std::string read_through(Connection& c) {
    Statement st = c.prepare("SELECT through FROM report_day_state WHERE id = 1");
    return st.step() ? st.text(0) : std::string();
}

// The smallest text greater than `day`: the days after it start here.
std::string after(std::string_view day) { return std::string(day) + '\x01'; }

std::optional<std::chrono::year_month_day> read_day(std::string_view s) {
    int y = 0;
    unsigned m = 0, d = 0;
    if (s.size() != 10 || std::sscanf(std::string(s).c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3)
        return std::nullopt;
    std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    if (!day.ok()) return std::nullopt;
    return day;
}

std::string day_text(std::chrono::year_month_day d) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

// Days stored by one hold of the connection lock when the figures catch up.
constexpr int kDaysPerHold = 7;

}  // namespace

bool create_daily_figures_schema(Connection& c) {
    c.exec("CREATE TABLE IF NOT EXISTS report_day_state (id INTEGER PRIMARY KEY CHECK (id = 1), "
           "through TEXT NOT NULL DEFAULT '')");
    const bool fresh = c.query_int64("SELECT COUNT(*) FROM report_day_state") == 0;
    if (fresh) c.exec("INSERT INTO report_day_state (id, through) VALUES (1, '')");
    c.exec(kSchema);
    c.exec(kLineTriggers);
    return fresh;
}

void rebuild_daily_figures(Connection& c, std::string_view last_day) {
    Transaction t(c);
    c.exec("DELETE FROM report_day_rows; DELETE FROM report_day_stale;");
    store_days(c, after(""), last_day);
    c.execute("UPDATE report_day_state SET through = ?1 WHERE id = 1", last_day);
    t.commit();
}

void refresh_daily_figures(const Db& db, std::string_view last_day) {
    for (;;) {
        ConnLock lk = lock_conn(db);
        Connection& c = *lk;
        const std::string through = read_through(c);
        std::vector<std::string> stale;
        {
            Statement st = c.prepare("SELECT day FROM report_day_stale ORDER BY day LIMIT ?1");
            st.bind_all(kDaysPerHold);
            while (st.step()) stale.push_back(st.text(0));
        }
        if (!stale.empty()) {
            Transaction t(c);
            for (const std::string& d : stale) {
                store_days(c, d, d);
                c.execute("DELETE FROM report_day_stale WHERE day = ?1", d);
            }
            t.commit();
            continue;
        }
        if (through >= last_day) return;
        // A week at a time from a stored date; all at once when nothing was stored yet.
        std::string hi(last_day);
        if (auto d = read_day(through)) {
            std::string week = day_text(std::chrono::sys_days(*d) + std::chrono::days(kDaysPerHold));
            if (week < hi) hi = week;
        }
        Transaction t(c);
        store_days(c, after(through), hi);
        c.execute("UPDATE report_day_state SET through = ?1 WHERE id = 1", hi);
        t.commit();
    }
}

std::vector<DayRow> window_day_rows(Connection& c, DayKind kind, std::string_view from, std::string_view to) {
    std::vector<DayRow> out;
    if (from > to) return out;
    // What is stored and what is stale, read first: a day that turns stale after this is taken
    // as stored (as it was a moment ago), one rebuilt meanwhile is read from the orders; no day
    // is counted twice.
    const std::string through = read_through(c);
    std::vector<std::string> stale;
    {
        Statement st = c.prepare("SELECT day FROM report_day_stale WHERE day >= ?1 AND day <= ?2 ORDER BY day");
        st.bind_all(from, to);
        while (st.step()) stale.push_back(st.text(0));
    }
    const std::string_view stored_to = std::min<std::string_view>(to, through);
    std::size_t next_stale = 0;
    auto take_fresh_until = [&](std::string_view day) {
        // Stale days before `day`, read from the orders in day order.
        while (next_stale < stale.size() && stale[next_stale] < day)
            compute_rows(c, kind, stale[next_stale], stale[next_stale], out), ++next_stale;
    };
    if (from <= stored_to) {
        Statement st = c.prepare(
            "SELECT day, seq, label, v1, v2, v3, v4, v5 FROM report_day_rows "
            "WHERE kind = ?1 AND day >= ?2 AND day <= ?3 ORDER BY day, seq");
        st.bind_all(static_cast<int>(kind), from, stored_to);
        while (st.step()) {
            std::string day = st.text(0);
            take_fresh_until(day);
            if (next_stale < stale.size() && stale[next_stale] == day) continue;  // read below
            DayRow r;
            r.day = std::move(day);
            r.seq = static_cast<int>(st.int64(1));
            r.label = st.text(2);
            for (int i = 0; i < 5; ++i) r.v[i] = st.real(3 + i);
            out.push_back(std::move(r));
        }
    }
    while (next_stale < stale.size() && stale[next_stale] <= stored_to)
        compute_rows(c, kind, stale[next_stale], stale[next_stale], out), ++next_stale;
    if (through < to) compute_rows(c, kind, std::max<std::string>(std::string(from), after(through)), to, out);
    return out;
}

std::string local_yesterday() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::chrono::year_month_day today{std::chrono::year(tm.tm_year + 1900),
                                      std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                      std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
    return day_text(std::chrono::sys_days(today) - std::chrono::days(1));
}

}  // namespace korvel::db
