#pragma once
// The day-end Z report: the venue, the report time, the open shift's cash figures, the closed
// orders of the open shift (from its opening, past midnight too; with no shift open, of today)
// and their takings per payment method, as one ticket text.
//
// POST /cash-register/print-z (`cash_register_print_z`) needs `can_pos` or `can_reports` (else
// 403 {"ok":false}); the cash register module need not be on. It prints on the target of the
// routing rule "general_z", else "z_general", else "payment", else on every active "Receipt" printer,
// and answers {"ok":true,"printed":n} with the number of jobs started, or the no-printer object.
// Every unreadable figure falls back to its empty value; nothing is stored.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/reports.hpp"
#include "db/shifts.hpp"
#include "http/types.hpp"

namespace korvel::routes::cash_register {

struct ZReportFigures {
    std::string venue_name = "Korvel";
    std::string currency = "\u20BA";
    std::string report_time;                  // local "%Y-%m-%d %H:%M"
    std::optional<db::ShiftSummary> shift;    // the open shift, when there is one
    std::int64_t closed_orders = 0;           // closed in the open shift, or today
    std::string closed_total = "0.00";
    std::vector<db::SalesBreakdownRow> payments;  // per method, largest amount first
};

// The ticket text: LF line ends, 32-character rules, the shift block only while a shift is
// open, the payment block only with at least one method, ending in "=" and three LF. Method
// names are padded to 16 characters (code points, not bytes); longer ones are kept whole.
std::string z_report_text(const ZReportFigures& f);

// The figures from the database: the open shift's sales, or today's without one; every read
// that fails leaves its default.
ZReportFigures load_z_report_figures(const db::Db& db);

// The print targets: the first rule found of "general_z", "z_general" (the name the printer
// settings save it under) and "payment", its target exactly as stored (a rule whose target is
// blank sends the report to the receipt printers without trying the later rules), else the
// active "Receipt" printers in id order; empty when none can be found.
std::vector<std::string> z_report_targets(const db::Db& db);

http::Response cash_register_print_z(http::Request& req);

}  // namespace korvel::routes::cash_register
