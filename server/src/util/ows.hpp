#pragma once
// HTTP header text helpers.

#include <string_view>

namespace korvel::util {

// Strips the blanks and tabs that header syntax allows around values and list items.
inline std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace korvel::util
