#pragma once
// Report queries over the closed orders of a period. An order belongs to the period when the
// first ten characters of its updated_at, compared as text, lie between `from` and `to`, both
// included (the bounds are meant as YYYY-MM-DD dates). Amounts leave only as amount texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.hpp"

namespace korvel::db {

struct SalesBreakdownRow {
    std::string label;  // payment method, or item name as stored on the line
    std::int64_t count = 0;  // distinct orders of the method, or quantity sold
    std::string amount_display;  // sum of the method's payments, or revenue without comp lines
};

struct ClosedOrderRow {
    std::int64_t id = 0;
    std::string table_name;
    std::string server_name;
    std::string payment_method;
    std::string total_display;
    std::string updated_at;
};

struct ClosedOrdersReport {
    std::int64_t order_count = 0;
    std::string total_display;
    std::vector<ClosedOrderRow> orders;  // at most 200, highest id first
};

struct ServerReportRow {
    std::string server_name;
    std::int64_t closed_count = 0;
    std::string revenue_display;
    std::int64_t comp_count = 0;
    std::int64_t refunded_count = 0;
};

struct SalesBreakdown {
    std::vector<SalesBreakdownRow> payments;  // per method, largest amount first
    std::vector<SalesBreakdownRow> top_items;  // the 10 best-selling items by quantity
};

struct RefundFigures {
    std::int64_t refund_count = 0;
    std::string refund_total;
    std::string discount_total;  // of the closed orders
};

// The figures of a window come from the daily figures (daily_figures.hpp): stored sums for the
// past days, the orders themselves for today and for days changed since they were stored.

// Refunded orders (count and total) and the discounts of the closed orders. Throws DbError.
RefundFigures report_refunds_and_discounts(const Db& db, std::string_view from, std::string_view to);

// Both lists under one hold of the connection lock. Throws DbError.
SalesBreakdown report_sales_breakdown(const Db& db, std::string_view from, std::string_view to);

// The closed orders updated at or after the instant `since` (RFC 3339, offsets honoured; the
// opening of a shift that may have begun before midnight): their number, their total and their
// payments per method as report_sales_breakdown counts them. One hold of the connection lock;
// throws DbError.
struct ClosedSinceReport {
    std::int64_t order_count = 0;
    std::string total_display = "0.00";
    std::vector<SalesBreakdownRow> payments;  // per method, largest amount first
};
ClosedSinceReport report_closed_since(const Db& db, std::string_view since);

// Count and total of the closed orders of from..to, and the list of list_from..list_to (empty
// without a query when list_from > list_to). Orders whose table row is gone are counted but
// not listed. Takes the connection lock; throws DbError.
ClosedOrdersReport report_closed_orders(const Db& db, std::string_view from, std::string_view to,
                                        std::string_view list_from, std::string_view list_to);

// Per staff name on the orders with a closed or refunded order in the window: closed orders and
// their revenue, refunded orders, and the comped quantity over all their orders of the window
// whatever the status; largest revenue first. Takes the connection lock; throws DbError.
std::vector<ServerReportRow> report_servers(const Db& db, std::string_view from, std::string_view to);

}  // namespace korvel::db
