#include "db/reports.hpp"

#include "db/daily_figures.hpp"
#include "db/money.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace korvel::db {
namespace {

// The window of every query here, written as idx_orders_status_day has it so that it is one
// range of that index.
#define KORVEL_REPORT_WINDOW(alias) \
    "substr(" alias "updated_at, 1, 10) >= ?1 AND substr(" alias "updated_at, 1, 10) <= ?2"

// Groups summed over the days of the window (daily_figures.hpp), in the order each label first
// appears. Sums are doubles, as TOTAL() adds them.
struct Group {
    std::string label;
    double count = 0;
    double amount = 0;
    std::int64_t refunded = 0;
    std::int64_t last_order = 0;  // read straight from the orders: the order counted last
};

class Groups {
public:
    Group& at(std::string label) {
        auto [it, added] = index_.try_emplace(std::move(label), groups_.size());
        if (added) groups_.push_back(Group{it->first});
        return groups_[it->second];
    }
    // Largest first by `key`; equal keys keep the order of their first row.
    template <class Key>
    std::vector<Group> sorted(Key key) && {
        std::stable_sort(groups_.begin(), groups_.end(),
                         [&](const Group& a, const Group& b) { return key(a) > key(b); });
        return std::move(groups_);
    }

private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<Group> groups_;
};

std::vector<SalesBreakdownRow> breakdown_rows(std::vector<Group> groups, std::size_t limit) {
    std::vector<SalesBreakdownRow> out;
    // Counts and sums are held at the 64-bit limits where SUM() would fail.
    for (auto& g : groups) {
        if (out.size() == limit) break;
        out.push_back({std::move(g.label), round_saturating(g.count),
                       format_cents(round_saturating(g.amount))});
    }
    return out;
}

// The payment breakdown of a statement selecting method, order id and amount, the payments of
// one order together.
std::vector<SalesBreakdownRow> payment_rows(Statement& st) {
    Groups groups;
    while (st.step()) {
        Group& g = groups.at(st.text(0));
        const std::int64_t order = st.int64(1);
        if (g.last_order != order || g.count == 0) ++g.count;
        g.last_order = order;
        g.amount += st.real(2);
    }
    return breakdown_rows(std::move(groups).sorted([](const Group& g) { return g.amount; }), SIZE_MAX);
}

// The orders of a shift: updated at or after the instant ?1. The day bound (a day before the
// instant's own date, which no local clock is behind by) makes it a range of
// idx_orders_status_day; the instants decide.
#define KORVEL_SINCE_WINDOW(alias)                                                        \
    "substr(" alias "updated_at, 1, 10) >= date(?1, '-1 day') AND julianday(CASE WHEN " alias \
    "updated_at GLOB '[0-9]*' THEN " alias "updated_at END) >= julianday(?1)"

// YYYY-MM-DD as the stamps begin.
bool is_day(std::string_view d) {
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    return std::all_of(d.begin(), d.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
}

// The 200 highest ids among the closed orders of list_from..list_to that still have their
// table row, highest first. idx_orders_status_day is walked from the window's last day
// backwards, one whole day at a time, so the cost follows the days read and not the window's
// length or how far back it lies: a whole-history window reads the last day or two.
//
// Ids follow the orders' creation, days their closing, so a higher id can sit on an earlier day
// only when it was opened after some collected order was, and closed before that one. The walk
// therefore stops only at a day before the day on which the lowest of the 200 kept was opened:
// every order with a higher id was opened on that day or later and so closed no earlier. An
// order kept open over several days walks back to its opening; an unreadable opening stamp
// walks the whole window.
std::vector<ClosedOrderRow> newest_closed_orders(Connection& conn, std::string_view list_from,
                                                 std::string_view list_to) {
    constexpr std::size_t kListed = 200;
    struct Kept {
        ClosedOrderRow row;
        std::string opened_day;
    };
    // The lowest id on top, so that it is the one a higher one replaces.
    auto higher_first = [](const Kept& a, const Kept& b) { return a.row.id > b.row.id; };
    std::vector<Kept> kept;  // a heap by higher_first
    kept.reserve(kListed + 1);
    Statement st = conn.prepare(
        "SELECT o.id, t.name, o.server_name, o.payment_method, o.total_cents, o.updated_at, "
        "substr(o.created_at, 1, 10), substr(o.updated_at, 1, 10) "
        "FROM orders o INDEXED BY idx_orders_status_day CROSS JOIN tables_rooms t ON t.id = o.table_id "
        "WHERE o.status = 'closed' AND " KORVEL_REPORT_WINDOW("o.") " "
        "ORDER BY substr(o.updated_at, 1, 10) DESC");
    st.bind_all(list_from, list_to);
    std::string day;
    while (st.step()) {
        std::string row_day = st.text(7);
        if (row_day != day) {
            if (kept.size() == kListed && row_day < kept.front().opened_day) break;
            day = std::move(row_day);
        }
        Kept k;
        k.row.id = st.int64(0);
        if (kept.size() == kListed && k.row.id < kept.front().row.id) continue;
        k.row.table_name = st.text(1);
        k.row.server_name = st.text(2);
        k.row.payment_method = st.text(3);
        k.row.total_display = format_cents(st.int64(4));
        k.row.updated_at = st.text(5);
        // An opening stamp that is no date, or later than the closing, says nothing about
        // where the walk may stop: the closing day (or nothing) stands in for it.
        k.opened_day = st.text(6);
        if (!is_day(k.opened_day)) k.opened_day.clear();
        if (k.opened_day > day) k.opened_day = day;
        kept.push_back(std::move(k));
        std::push_heap(kept.begin(), kept.end(), higher_first);
        if (kept.size() > kListed) {
            std::pop_heap(kept.begin(), kept.end(), higher_first);
            kept.pop_back();
        }
    }
    std::sort(kept.begin(), kept.end(), higher_first);
    std::vector<ClosedOrderRow> out;
    out.reserve(kept.size());
    for (Kept& k : kept) out.push_back(std::move(k.row));
    return out;
}

}  // namespace

ClosedSinceReport report_closed_since(const Db& db, std::string_view since) {
    auto conn = lock_conn(db);
    ClosedSinceReport out;
    {
        Statement st = conn->prepare(
            "SELECT COUNT(*), TOTAL(total_cents) FROM orders WHERE status = 'closed' AND " KORVEL_SINCE_WINDOW(""));
        st.bind_all(since);
        st.first_row();
        out.order_count = st.int64(0);
        out.total_display = format_cents(round_saturating(st.real(1)));
    }
    Statement st = conn->prepare(
        "SELECT p.payment_method, p.order_id, p.amount_cents "
        "FROM orders o CROSS JOIN order_payments p ON p.order_id = o.id "
        "WHERE o.status = 'closed' AND " KORVEL_SINCE_WINDOW("o."));
    st.bind_all(since);
    out.payments = payment_rows(st);
    return out;
}

SalesBreakdown report_sales_breakdown(const Db& db, std::string_view from, std::string_view to) {
    auto conn = lock_conn(db);
    SalesBreakdown out;
    {
        Groups groups;
        for (const DayRow& r : window_day_rows(*conn, DayKind::payments, from, to)) {
            Group& g = groups.at(r.label);
            g.count += r.v[0];
            g.amount += r.v[1];
        }
        out.payments = breakdown_rows(std::move(groups).sorted([](const Group& g) { return g.amount; }),
                                      SIZE_MAX);
    }
    Groups groups;
    for (const DayRow& r : window_day_rows(*conn, DayKind::items, from, to)) {
        Group& g = groups.at(r.label);
        g.count += r.v[0];
        g.amount += r.v[1];
    }
    out.top_items = breakdown_rows(std::move(groups).sorted([](const Group& g) { return g.count; }), 10);
    return out;
}

std::vector<ServerReportRow> report_servers(const Db& db, std::string_view from, std::string_view to) {
    auto conn = lock_conn(db);
    // Servers in the order they first appear among the closed orders, then among the refunded.
    Groups groups;
    for (const DayRow& r : window_day_rows(*conn, DayKind::servers_closed, from, to)) {
        Group& g = groups.at(r.label);
        g.count += r.v[0];
        g.amount += r.v[1];
    }
    for (const DayRow& r : window_day_rows(*conn, DayKind::servers_refunded, from, to))
        groups.at(r.label).refunded += static_cast<std::int64_t>(r.v[0]);
    // Comped quantities count over every order of the server updated in the window, open ones
    // too.
    std::unordered_map<std::string, double> comped;
    for (const DayRow& r : window_day_rows(*conn, DayKind::comps, from, to)) comped[r.label] += r.v[0];
    std::vector<ServerReportRow> out;
    for (auto& g : std::move(groups).sorted([](const Group& g) { return g.amount; })) {
        ServerReportRow r;
        r.closed_count = round_saturating(g.count);
        r.revenue_display = format_cents(round_saturating(g.amount));
        r.comp_count = round_saturating(comped[g.label]);
        r.refunded_count = g.refunded;
        r.server_name = std::move(g.label);
        out.push_back(std::move(r));
    }
    return out;
}

RefundFigures report_refunds_and_discounts(const Db& db, std::string_view from, std::string_view to) {
    auto conn = lock_conn(db);
    double count = 0, total = 0, discounts = 0;
    for (const DayRow& r : window_day_rows(*conn, DayKind::totals, from, to)) {
        discounts += r.v[2];
        count += r.v[3];
        total += r.v[4];
    }
    return {round_saturating(count), format_cents(round_saturating(total)),
            format_cents(round_saturating(discounts))};
}

ClosedOrdersReport report_closed_orders(const Db& db, std::string_view from, std::string_view to,
                                        std::string_view list_from, std::string_view list_to) {
    auto conn = lock_conn(db);
    ClosedOrdersReport out;
    {
        double count = 0, total = 0;
        for (const DayRow& r : window_day_rows(*conn, DayKind::totals, from, to)) {
            count += r.v[0];
            total += r.v[1];
        }
        out.order_count = round_saturating(count);
        out.total_display = format_cents(round_saturating(total));
    }
    if (list_from > list_to) return out;
    out.orders = newest_closed_orders(*conn, list_from, list_to);
    return out;
}

}  // namespace korvel::db
