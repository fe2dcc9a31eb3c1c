#pragma once
// GET /reports (`reports_page`): the sales figures of a date window (query `range`, `from`,
// `to`), takings by payment group and method, best sellers, the closed orders, the open shift
// and the shifts of the window, per-staff figures and the open customer balances, in six
// panels. Needs `can_reports`, else 303 to the first permitted module. Read-only; failed reads
// show as empty.

#include <string>
#include <string_view>

#include "app/render.hpp"
#include "http/types.hpp"
#include "routes/reports/figures.hpp"

namespace korvel::routes::reports {

// The page's own part of the view (the frame adds its own keys); times shown for a page of
// `lang`.
app::View reports_view(const ReportWindow& w, const ReportFigures& f, const std::string& currency,
                       std::string_view lang);

http::Response reports_page(http::Request& req);

}  // namespace korvel::routes::reports
