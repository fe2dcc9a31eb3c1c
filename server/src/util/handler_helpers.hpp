#pragma once
// Text helpers that several pages and handlers share.

#include <string>
#include <string_view>
#include <vector>

namespace korvel::util {

// The pieces of text between line feeds, each trimmed of white space at both ends (which also
// drops the carriage return of a CR LF ending), empty pieces skipped, in order.
std::vector<std::string> split_trimmed(std::string_view text);

// The range label of the reports page while a custom date range is in force.
std::string custom_range_label();

}  // namespace korvel::util
