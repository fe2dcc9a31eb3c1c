#pragma once
// Walking UTF-8 text one code point at a time with ICU's decoder, for the checks that judge a
// name by its characters' Unicode properties.

#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

namespace korvel::util {

// Calls f(c, bytes) for each code point of s in order: c is the code point, or a negative value
// for a byte that is not UTF-8 (then bytes is that one byte), and bytes is its spelling in s.
template <class F>
void each_code_point(std::string_view s, F&& f) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        f(c, s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
}

}  // namespace korvel::util
