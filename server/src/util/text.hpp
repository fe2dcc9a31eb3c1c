#pragma once
// Small text helpers shared by the stores and handlers.

#include <string>
#include <string_view>

namespace korvel::util {

// Removes leading and trailing Unicode white space (the White_Space property: tab to carriage
// return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). Bytes that are not valid UTF-8 are kept.
std::string_view trim(std::string_view s);
inline std::string trimmed(std::string_view s) { return std::string(trim(s)); }

// Lowers the ASCII letters A..Z only; every other byte stays as it is.
std::string ascii_lower(std::string_view s);

}  // namespace korvel::util
