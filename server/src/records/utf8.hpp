#pragma once
// UTF-8 checks shared by the JSON and form readers.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::records {

// Whether s is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool utf8_valid(std::string_view s);
// s with every ill-formed sequence replaced by U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view s);
// Appends the code point as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace korvel::records
