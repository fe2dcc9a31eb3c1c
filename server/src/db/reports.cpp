#include "db/reports.hpp"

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

// Groups summed in C++ as the rows arrive. Over a long window SQLite's GROUP BY sorts every
// row first, which costs twice the scan itself; the groups here (payment methods, item names,
// staff) are few. Sums are doubles added in row order, as TOTAL() adds them.
struct Group {
    std::string label;
    double count = 0;
    double amount = 0;
    std::int64_t refunded = 0;
    std::int64_t last_order = 0;  // the payment breakdown counts each order once per method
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
        // Orders first (CROSS JOIN keeps that order), so the payments of one order come
        // together and the distinct orders of a method are counted as they pass.
        Statement st = conn->prepare(
            "SELECT p.payment_method, p.order_id, p.amount_cents "
            "FROM orders o CROSS JOIN order_payments p ON p.order_id = o.id "
            "WHERE o.status = 'closed' AND " KORVEL_REPORT_WINDOW("o."));
        st.bind_all(from, to);
        out.payments = payment_rows(st);
    }
    Statement st = conn->prepare(
        "SELECT i.name_snapshot, i.quantity, "
        "CASE WHEN i.is_comp = 1 THEN 0 ELSE i.unit_price_cents * i.quantity END "
        "FROM orders o CROSS JOIN order_items i ON i.order_id = o.id "
        "WHERE o.status = 'closed' AND " KORVEL_REPORT_WINDOW("o."));
    st.bind_all(from, to);
    Groups groups;
    while (st.step()) {
        Group& g = groups.at(st.text(0));
        g.count += st.real(1);
        g.amount += st.real(2);
    }
    out.top_items = breakdown_rows(std::move(groups).sorted([](const Group& g) { return g.count; }), 10);
    return out;
}

std::vector<ServerReportRow> report_servers(const Db& db, std::string_view from, std::string_view to) {
    auto conn = lock_conn(db);
    Groups groups;
    std::int64_t window_orders = 0;
    {
        Statement st = conn->prepare(
            "SELECT server_name, status, total_cents FROM orders "
            "WHERE status IN ('closed', 'refunded') AND " KORVEL_REPORT_WINDOW(""));
        st.bind_all(from, to);
        while (st.step()) {
            ++window_orders;
            Group& g = groups.at(st.text(0));
            if (st.text(1) == "closed") {
                ++g.count;
                g.amount += st.real(2);
            } else {
                ++g.refunded;
            }
        }
    }
    // Comped quantities count over every order of the server updated in the window, open ones
    // too. Two walks give the same sums: down the window's orders (of the six statuses an order
    // takes) with a look at each one's comp lines, or down all comp lines ever (a partial
    // index, few) with a look at each one's order. The shorter is taken: the first for a short
    // window, the second for a window of years.
    const std::int64_t comp_lines = conn->query_int64("SELECT COUNT(*) FROM order_items WHERE is_comp = 1");
    std::unordered_map<std::string, double> comped;
    {
        Statement st = conn->prepare(
            window_orders <= comp_lines
                ? "SELECT o.server_name, TOTAL(oi.quantity) FROM orders o CROSS JOIN order_items oi "
                  "ON oi.order_id = o.id AND oi.is_comp = 1 "
                  "WHERE o.status IN ('open', 'kitchen', 'ready', 'closed', 'refunded', 'voided') "
                  "AND " KORVEL_REPORT_WINDOW("o.") " GROUP BY o.server_name"
                : "SELECT o.server_name, TOTAL(oi.quantity) FROM order_items oi "
                  "JOIN orders o ON o.id = oi.order_id WHERE oi.is_comp = 1 AND " KORVEL_REPORT_WINDOW("o.")
                  " GROUP BY o.server_name");
        st.bind_all(from, to);
        while (st.step()) comped[st.text(0)] = st.real(1);
    }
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

ClosedOrdersReport report_closed_orders(const Db& db, std::string_view from, std::string_view to,
                                        std::string_view list_from, std::string_view list_to) {
    auto conn = lock_conn(db);
    ClosedOrdersReport out;
    {
        Statement st = conn->prepare(
            "SELECT COUNT(*), TOTAL(total_cents) FROM orders "
            "WHERE status = 'closed' AND " KORVEL_REPORT_WINDOW(""));
        st.bind_all(from, to);
        st.first_row();
        out.order_count = st.int64(0);
        out.total_display = format_cents(round_saturating(st.real(1)));
    }
    if (list_from > list_to) return out;
    // Newest first from the end of the table (NOT INDEXED): the window's index range would
    // have to sort all of a long window to keep 200 rows, while the newest closed orders are
    // near the end in every window that reaches today.
    Statement st = conn->prepare(
        "SELECT o.id, t.name, o.server_name, o.payment_method, o.total_cents, o.updated_at "
        "FROM orders o NOT INDEXED JOIN tables_rooms t ON t.id = o.table_id "
        "WHERE o.status = 'closed' AND " KORVEL_REPORT_WINDOW("o.") " ORDER BY o.id DESC LIMIT 200");
    st.bind_all(list_from, list_to);
    while (st.step()) {
        ClosedOrderRow r;
        r.id = st.int64(0);
        r.table_name = st.text(1);
        r.server_name = st.text(2);
        r.payment_method = st.text(3);
        r.total_display = format_cents(st.int64(4));
        r.updated_at = st.text(5);
        out.orders.push_back(std::move(r));
    }
    return out;
}

}  // namespace korvel::db
