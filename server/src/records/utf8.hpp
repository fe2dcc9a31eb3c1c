#pragma once
// UTF-8 checks shared by the JSON and form readers, and the reading of code points.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::records {

// Whether s is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool utf8_valid(std::string_view s);
// s with every ill-formed sequence replaced by U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view s);
// Appends the code point as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);
// The code point that starts at s[i], advancing i past it; for a byte that starts no valid
// UTF-8 sequence, nothing, and i advances by that one byte.
std::optional<std::uint32_t> next_code_point(std::string_view s, std::size_t& i);
// Lower case by the Unicode mapping of each code point (İ becomes i with a combining dot, as
// Unicode's full mapping has it); invalid bytes stay as they are.
std::string unicode_lower(std::string_view text);

}  // namespace korvel::records
