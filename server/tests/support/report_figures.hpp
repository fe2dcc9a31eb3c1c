#pragma once
// Everything the report reads show for a set of windows, as one text, and the same computed
// from the orders alone (the stored daily figures set aside), to compare the two.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/db.hpp"
#include "db/reports.hpp"

namespace korvel::testsupport {

inline std::string report_figures(const db::Db& db, const std::vector<std::pair<std::string, std::string>>& windows) {
    std::string out;
    for (const auto& [from, to] : windows) {
        out += fmt::format("[{} .. {}]\n", from, to);
        db::ClosedOrdersReport c = db::report_closed_orders(db, from, to, from, to);
        out += fmt::format("closed {} {}:", c.order_count, c.total_display);
        for (const auto& o : c.orders) out += fmt::format(" #{} {} {}", o.id, o.server_name, o.total_display);
        db::RefundFigures r = db::report_refunds_and_discounts(db, from, to);
        out += fmt::format("\nrefunds {} {} discounts {}\n", r.refund_count, r.refund_total, r.discount_total);
        db::SalesBreakdown b = db::report_sales_breakdown(db, from, to);
        for (const auto& p : b.payments) out += fmt::format("pay {} {} {}\n", p.label, p.count, p.amount_display);
        for (const auto& i : b.top_items) out += fmt::format("item {} {} {}\n", i.label, i.count, i.amount_display);
        for (const auto& s : db::report_servers(db, from, to))
            out += fmt::format("server {} {} {} comp {} refunded {}\n", s.server_name, s.closed_count,
                               s.revenue_display, s.comp_count, s.refunded_count);
    }
    return out;
}

// The same figures with no stored day: every day read from the orders as they are now. The
// connection must be the only one writing (the change is rolled back).
inline std::string fresh_report_figures(const db::Db& db,
                                        const std::vector<std::pair<std::string, std::string>>& windows) {
    db::lock_conn(db)->exec("BEGIN; UPDATE report_day_state SET through = '' WHERE id = 1;");
    std::string out = report_figures(db, windows);
    db::lock_conn(db)->exec("ROLLBACK");
    return out;
}

}  // namespace korvel::testsupport
