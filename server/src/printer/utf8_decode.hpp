#pragma once
// Code point reading for the ticket conversions of this module.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel::printer::detail {

// The code point that starts at s[i], advancing i past it; for a byte that starts no valid
// UTF-8 sequence, nothing, and i advances by that one byte.
std::optional<std::uint32_t> next_code_point(std::string_view s, std::size_t& i);

}  // namespace korvel::printer::detail
