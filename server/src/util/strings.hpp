#pragma once
// Text checks of the start-up and the accounts store, and URL percent-encoding (trimming lives
// in util/text.hpp).

#include <string>
#include <string_view>

namespace korvel::util {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool valid_utf8(std::string_view s);

// ASCII letters compared without case; every other byte exactly.
bool iequals_ascii(std::string_view a, std::string_view b);

// Every byte but the unreserved A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex): a text of any
// bytes (UTF-8 included) made safe as one URL query value or path segment.
std::string percent_encode(std::string_view text);

// The same with the caller's set of bytes that stay as they are (cookie values keep more).
std::string percent_encode(std::string_view text, bool (*plain)(unsigned char));

}  // namespace korvel::util
