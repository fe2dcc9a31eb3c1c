#pragma once
// The general CSV writer of the exports and the backup download: a field is quoted only when
// it has to be, and a document starts with the UTF-8 byte-order mark (so spreadsheet programs
// read it as UTF-8) and ends every line, the last one included, with CR LF. Pure functions:
// safe from any thread, cannot fail.
//
// A spreadsheet program runs a cell that begins with "=", "+", "-", "@", a tab or a carriage
// return as a formula, so such a text (a guest named "=cmd|' /C calc'!A0") is written quoted
// with an apostrophe in front of it, which makes it plain text again. A plain decimal number
// ("-12.50", "42") and a phone ("+905551112233", "+90 (555) 111-22-33": digits, blanks,
// parentheses and dashes after an optional "+") are left as they are: they cannot call
// anything, the amounts and counts the system writes itself stay numbers and a guest's phone
// reads as typed.

#include <string>
#include <string_view>
#include <vector>

namespace korvel::util {

// The text itself when it holds no comma, double quote, LF or CR and cannot start a formula;
// otherwise the text in double quotes with every inner double quote doubled (and the
// apostrophe of a formula in front of it). Blanks alone never cause quoting.
std::string csv_field(std::string_view text);

// The text always in double quotes, inner double quotes doubled, a formula neutralised as
// above: for the columns that a file quotes whether they need it or not.
std::string csv_quoted(std::string_view text);

// Byte-order mark EF BB BF, the header line, then one line per row (a row without fields is
// an empty line); every field through csv_field, fields joined by ",", lines ended by CR LF.
std::string write_csv(const std::vector<std::string>& headers,
                      const std::vector<std::vector<std::string>>& rows);

}  // namespace korvel::util
