/*
 * Turns the report query into a window of two date texts and gathers the figures shown for it.
 * report_window picks the first and last day, both inclusive, and load_report_figures passes them
 * on as text to the reads that depend on dates. Each read is wrapped separately, so one failure
 * leaves the results of the others in place. The averages and payment groups are worked out from
 * amounts already formatted for display, which are parsed back into numbers first.
 */
#include "routes/reports/figures.hpp"

#include <cctype>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "db/money.hpp"
#include "records/utf8.hpp"
#include "routes/cash_register/reads.hpp"
#include "util/text.hpp"

namespace korvel::routes::reports {

namespace {

using namespace std::chrono;
using cash_register::read_or_keep;

// Pads month and day with zeros (5 March 2024 gives "2024-03-05"), so that four-digit years
// compare as text in date order, which the shifts query relies on.
std::string date_text(year_month_day d) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                       static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

// today - n days; today itself when that would leave the calendar.
year_month_day days_before(year_month_day today, int n) {
    // Keeps the subtraction away from the lowest year the type can hold. Going through sys_days
    // counts real days across month ends: 2024-03-01 minus 6 is 2024-02-24.
    if (today.year() <= year::min() + years(1)) return today;
    year_month_day d{sys_days(today) - days(n)};
    return d.ok() ? d : today;
}

// Reads up to `max` digits at s[i]; nothing when there is none.
std::optional<int> read_number(std::string_view s, std::size_t& i, std::size_t max) {
    // Leaves i on the first character not taken, for the caller to check. The digit limit also
    // keeps v far from overflowing.
    std::size_t start = i;
    int v = 0;
    while (i < s.size() && i - start < max && std::isdigit(static_cast<unsigned char>(s[i])))
        v = v * 10 + (s[i++] - '0');
    if (i == start) return std::nullopt;
    return v;
}

// Copies the view because strtod needs a terminated string. It reads the leading number and
// ignores what follows; text without one counts as 0.
double display_value(std::string_view display) {
    std::string text(display);
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? 0.0 : v;
}

}  // namespace

std::optional<year_month_day> parse_date(std::string_view text) {
    std::size_t i = 0;
    auto y = read_number(text, i, 5);
    if (!y || i >= text.size() || text[i++] != '-') return std::nullopt;
    auto m = read_number(text, i, 2);
    if (!m || i >= text.size() || text[i++] != '-') return std::nullopt;
    auto d = read_number(text, i, 2);
    // Requires the text to end here, so "2024-1-123" is refused: the day takes "12" and the "3" is
    // left over.
    if (!d || i != text.size()) return std::nullopt;
    year_month_day date{year(*y), month(static_cast<unsigned>(*m)), day(static_cast<unsigned>(*d))};
    // Catches well-formed dates that do not exist, such as 2024-02-30.
    if (!date.ok()) return std::nullopt;
    return date;
}

year_month_day local_today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024.
    return year_month_day{year(tm.tm_year + 1900), month(static_cast<unsigned>(tm.tm_mon + 1)),
                          day(static_cast<unsigned>(tm.tm_mday))};
}

ReportWindow report_window(const std::optional<std::string>& range,
                           const std::optional<std::string>& from,
                           const std::optional<std::string>& to, year_month_day today) {
    const std::string r = range.value_or("");
    // The window includes today, hence 29 days back for 30 days: on 2024-03-30 it starts at
    // 2024-03-01.
    year_month_day first = days_before(today, 29), last = today;
    std::string label = "month";
    if (r == "today") {
        first = today;
        label = "today";
    } else if (r == "week") {
        first = days_before(today, 6);
        label = "week";
    } else if (r == "custom") {
        label = "custom";
        if (from)
            if (auto d = parse_date(util::trim(*from))) first = *d;
        if (to)
            if (auto d = parse_date(util::trim(*to))) last = *d;
        // Also needed when only one date was given: on 2024-03-30 a lone `to` of 2024-02-10 meets
        // the default start 2024-03-01, and the window becomes 2024-02-10 to 2024-03-01.
        if (sys_days(first) > sys_days(last)) std::swap(first, last);
    }
    return {label, date_text(first), date_text(last)};
}

std::string average_basket(std::int64_t closed_count, std::string_view revenue_display) {
    // Also keeps the division below away from zero; 4 orders and "50.00" give "12.50".
    if (closed_count < 1) return "0.00";
    return fmt::format("{:.2f}", display_value(revenue_display) / static_cast<double>(closed_count));
}

PaymentGroups payment_groups(const std::vector<db::SalesBreakdownRow>& payments) {
    double cash = 0, card = 0, other = 0;
    for (const auto& p : payments) {
        const double amount = display_value(p.amount_display);
        const std::string name = records::unicode_lower(p.label);
        auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
        // The cash test comes first and the branches exclude each other, so a payment row is
        // counted in one group only, even if a cash label also held "card".
        if (db::is_cash_method(p.label))
            cash += amount;
        else if (has("card") || has("kart"))
            card += amount;
        else
            other += amount;
    }
    return {fmt::format("{:.2f}", cash), fmt::format("{:.2f}", card), fmt::format("{:.2f}", other)};
}

ReportFigures load_report_figures(const db::Db& db, const ReportWindow& w) {
    ReportFigures f;
    read_or_keep([&] { f.closed = db::report_closed_orders(db, w.from, w.to, w.from, w.to); });
    read_or_keep([&] { f.breakdown = db::report_sales_breakdown(db, w.from, w.to); });
    read_or_keep([&] {
        // The three figures are shown together or not at all.
        db::RefundFigures r = db::report_refunds_and_discounts(db, w.from, w.to);
        f.refund_count = r.refund_count;
        f.refund_total = r.refund_total;
        f.discount_total = r.discount_total;
    });
    // Open tabs, customer balances and the current shift take no dates: they show the present
    // state whatever window was chosen.
    read_or_keep([&] {
        db::TabsOverview tabs = db::tabs_overview(db);
        f.open_tab_count = tabs.open_count;
        f.open_balance = tabs.open_balance_display;
    });
    read_or_keep([&] { f.customers = db::list_customers_with_balance(db); });
    read_or_keep([&] { f.shift = db::current_shift_summary(db); });
    // The date part alone is compared, since a full timestamp on the last day would sort after the
    // bare date and drop out. The connection lock ends with this lambda, before the servers are
    // read.
    read_or_keep([&] {
        auto conn = db::lock_conn(db);
        db::Statement rows = conn->prepare(
            "SELECT id, opened_by, opening_cash_cents, closing_cash_cents, status, opened_at, "
            "closed_at FROM shifts WHERE substr(opened_at, 1, 10) >= ?1 "
            "AND substr(opened_at, 1, 10) <= ?2 ORDER BY id DESC LIMIT 100");
        rows.bind_all(w.from, w.to);
        f.window_shifts = db::map_shift_rows(rows);
    });
    read_or_keep([&] { f.servers = db::report_servers(db, w.from, w.to); });
    return f;
}

}  // namespace korvel::routes::reports
