#pragma once
// The figures of the reports page: the date window chosen in the query, and everything shown
// for it. Each read that fails leaves its empty value (0, "0.00", no rows); the page is shown
// all the same.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "db/reports.hpp"
#include "db/shifts.hpp"
#include "db/tabs.hpp"

namespace korvel::routes::reports {

struct ReportWindow {
    std::string range;  // "today", "week", "month" or "custom"
    std::string from;   // "%Y-%m-%d", from <= to
    std::string to;
};

// "today": today alone; "week": the last 7 days; "custom": the trimmed `from` and `to` dates
// (an absent or unreadable one falls back to today - 29 and today; swapped when reversed);
// anything else, exact case, the last 30 days as "month".
ReportWindow report_window(const std::optional<std::string>& range,
                           const std::optional<std::string>& from,
                           const std::optional<std::string>& to,
                           std::chrono::year_month_day today);

// A "%Y-%m-%d" date (one to two digit month and day), or nothing.
std::optional<std::chrono::year_month_day> parse_date(std::string_view text);

// The local date of the machine's clock.
std::chrono::year_month_day local_today();

// revenue / count with two decimals; "0.00" when the count is below 1.
std::string average_basket(std::int64_t closed_count, std::string_view revenue_display);

// Takings by payment group: a cash method (db::is_cash_method) is cash, else one whose
// lower-cased name holds "card" or "kart" is card, else other.
struct PaymentGroups {
    std::string cash = "0.00";
    std::string card = "0.00";
    std::string other = "0.00";
};
PaymentGroups payment_groups(const std::vector<db::SalesBreakdownRow>& payments);

struct ReportFigures {
    db::ClosedOrdersReport closed{0, "0.00", {}};
    db::SalesBreakdown breakdown;
    std::int64_t refund_count = 0;
    std::string refund_total = "0.00";
    std::string discount_total = "0.00";
    std::int64_t open_tab_count = 0;
    std::string open_balance = "0.00";
    std::vector<db::CustomerBalance> customers;
    std::optional<db::ShiftSummary> shift;
    std::vector<db::ShiftRecord> window_shifts;  // opened in the window, newest first, <= 100
    std::vector<db::ServerReportRow> servers;    // largest revenue first
};

ReportFigures load_report_figures(const db::Db& db, const ReportWindow& w);

}  // namespace korvel::routes::reports
