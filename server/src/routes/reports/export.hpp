#pragma once
// GET /reports/export.csv (`export_csv`): every closed and refunded order of all time, newest
// first, as the attachment "korvel_sales.csv". Needs `can_reports` (else 303 to the first
// permitted module); a database failure discards the partial text and answers 500 with the
// error's text.
//
// The file keeps its own fixed line format, which spreadsheets and the venue's accounting
// imports already read: no byte-order mark, LF line ends, the table, server and guest names
// always quoted (inner quotes doubled), every other column bare unless it holds a comma, a
// double quote or a line break (then quoted like any CSV field). A text that a spreadsheet
// would run as a formula gets an apostrophe in front inside its quotes (util/csv.hpp).

#include <string>

#include "db/db.hpp"
#include "http/types.hpp"

namespace korvel::routes::reports {

// The whole export text, read under one hold of the connection lock. Throws DbError (also for
// a stored value of an unexpected type).
std::string sales_csv(const db::Db& db);

http::Response export_csv(http::Request& req);

}  // namespace korvel::routes::reports
