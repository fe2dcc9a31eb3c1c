#pragma once
// GET /reports/export.csv (`export_csv`): every closed and refunded order of all time, newest
// first, as the attachment "korvel_sales.csv", streamed part by part. Needs `can_reports` (else
// 303 to the first permitted module). A database failure in the first part answers 500 with the
// error's text; a later one breaks the transfer off before its end.
//
// The file keeps its own fixed line format, which spreadsheets and the venue's accounting
// imports already read: no byte-order mark, LF line ends, the table, server and guest names
// always quoted (inner quotes doubled), every other column bare unless it holds a comma, a
// double quote or a line break (then quoted like any CSV field). A text that a spreadsheet
// would run as a formula gets an apostrophe in front inside its quotes (util/csv.hpp).

#include <cstdint>
#include <optional>
#include <string>

#include "db/db.hpp"
#include "http/types.hpp"

namespace korvel::routes::reports {

// The next part of the export's rows (no header line): up to a thousand orders with ids below
// `before`, newest first, read on a read handle of its own (db::reading_db), so no lock is held
// between parts and a slow download holds nothing. `before` moves on to the last id given, or
// to 0 after the oldest order; nothing when no row is left. Orders closed or refunded after the
// download began and newer than it are not in it. Throws DbError (also for a stored value of an
// unexpected type).
std::optional<std::string> sales_csv_part(const db::Db& db, std::int64_t& before);

http::Response export_csv(http::Request& req);

}  // namespace korvel::routes::reports
