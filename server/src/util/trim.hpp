#pragma once
// Trimming of user-entered text.

#include <string>
#include <string_view>

namespace korvel::util {

// Removes leading and trailing Unicode white space (tabs, line breaks, blanks, no-break and
// the other White_Space code points) from UTF-8 text; inner white space stays. Bytes that are
// not valid UTF-8 are never removed.
std::string_view trim(std::string_view s);
inline std::string trimmed(std::string_view s) { return std::string(trim(s)); }

}  // namespace korvel::util
