#include "db/reports.hpp"

#include "db/money.hpp"

namespace korvel::db {
namespace {

std::vector<SalesBreakdownRow> map_breakdown_rows(Statement& rows) {
    std::vector<SalesBreakdownRow> out;
    // Counts and sums come as TOTAL()s: held at the 64-bit limits where SUM() would fail.
    while (rows.step())
        out.push_back({rows.text(0), round_saturating(rows.real(1)),
                       format_cents(round_saturating(rows.real(2)))});
    return out;
}

}  // namespace

SalesBreakdown report_sales_breakdown(const Db& db, std::string_view from, std::string_view to) {
    auto conn = lock_conn(db);
    SalesBreakdown out;
    {
        Statement st = conn->prepare(
            "SELECT p.payment_method, COUNT(DISTINCT p.order_id), TOTAL(p.amount_cents) "
            "AS amount FROM order_payments p JOIN orders o ON o.id = p.order_id "
            "WHERE o.status = 'closed' AND substr(o.updated_at, 1, 10) >= ?1 "
            "AND substr(o.updated_at, 1, 10) <= ?2 "
            "GROUP BY p.payment_method ORDER BY amount DESC");
        st.bind_all(from, to);
        out.payments = map_breakdown_rows(st);
    }
    Statement st = conn->prepare(
        "SELECT i.name_snapshot, TOTAL(i.quantity) AS qty, "
        "TOTAL(CASE WHEN i.is_comp = 1 THEN 0 ELSE i.unit_price_cents * i.quantity END) "
        "FROM order_items i JOIN orders o ON o.id = i.order_id "
        "WHERE o.status = 'closed' AND substr(o.updated_at, 1, 10) >= ?1 "
        "AND substr(o.updated_at, 1, 10) <= ?2 "
        "GROUP BY i.name_snapshot ORDER BY qty DESC LIMIT 10");
    st.bind_all(from, to);
    out.top_items = map_breakdown_rows(st);
    return out;
}

ClosedOrdersReport report_closed_orders(const Db& db, std::string_view from, std::string_view to,
                                        std::string_view list_from, std::string_view list_to) {
    auto conn = lock_conn(db);
    ClosedOrdersReport out;
    {
        Statement st = conn->prepare(
            "SELECT COUNT(*), TOTAL(total_cents) FROM orders "
            "WHERE status = 'closed' AND substr(updated_at, 1, 10) >= ?1 "
            "AND substr(updated_at, 1, 10) <= ?2");
        st.bind_all(from, to);
        st.first_row();
        out.order_count = st.int64(0);
        out.total_display = format_cents(round_saturating(st.real(1)));
    }
    if (list_from > list_to) return out;
    Statement st = conn->prepare(
        "SELECT o.id, t.name, o.server_name, o.payment_method, o.total_cents, o.updated_at "
        "FROM orders o JOIN tables_rooms t ON t.id = o.table_id "
        "WHERE o.status = 'closed' AND substr(o.updated_at, 1, 10) >= ?1 "
        "AND substr(o.updated_at, 1, 10) <= ?2 ORDER BY o.id DESC LIMIT 200");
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

std::vector<ServerReportRow> map_server_report_rows(Statement& rows) {
    std::vector<ServerReportRow> out;
    while (rows.step()) {
        ServerReportRow r;
        r.revenue_display = format_cents(round_saturating(rows.real(2)));
        r.server_name = rows.text(0);
        r.closed_count = rows.int64(1);
        r.comp_count = round_saturating(rows.real(3));
        r.refunded_count = rows.int64(4);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace korvel::db
