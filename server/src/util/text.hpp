#pragma once
// Small text helpers shared by the stores and handlers.

#include <string>
#include <string_view>

#include "util/trim.hpp"  // trim, trimmed

namespace korvel::util {

// Lowers the ASCII letters A..Z only; every other byte stays as it is.
std::string ascii_lower(std::string_view s);

// The text as one URL path segment: every byte but the unreserved A-Z a-z 0-9 - . _ ~ as %XX
// (upper-case hex), so "/", "?" and "#" stay inside the segment.
std::string percent_encode_segment(std::string_view s);

}  // namespace korvel::util
