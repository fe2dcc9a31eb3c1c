#pragma once
// Small text helpers shared by the stores and handlers.

#include <string>
#include <string_view>

#include "util/trim.hpp"  // trim, trimmed

namespace korvel::util {

// Lowers the ASCII letters A..Z only; every other byte stays as it is.
std::string ascii_lower(std::string_view s);

// The case-blind form of a text under the terminal's Turkish rule: the four i's (I, İ, ı, i)
// become "i" and every other capital Latin letter (ASCII, Latin-1 and Latin Extended-A: Ç Ğ Ö
// Ş Ü among them) its small letter; every other byte stays. Searches fold both sides with it,
// so "ismail", "ışık" and "şahin" find İsmail, Işık and Şahin whatever the browser's language.
// A rule for finding, not for telling names apart: "Isık" and "ışık" fold alike here.
std::string search_fold(std::string_view s);

}  // namespace korvel::util
