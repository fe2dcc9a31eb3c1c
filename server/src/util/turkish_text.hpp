#pragma once
// Text rules for names staff type in Turkish: case folding with the Turkish letters, and the
// test for control characters that no name may hold.

#include <string>
#include <string_view>

namespace korvel::util {

// Lower case by the Turkish rules: A..Z become a..z except I, which becomes ı; İ becomes i;
// Ç Ğ Ö Ş Ü become ç ğ ö ş ü. Every other byte stays as it is (so "AÇIK" and "açık" fold
// alike, "AÇİK" folds to "açik").
std::string turkish_fold(std::string_view s);

// The text as typed on a keyboard without the Turkish letters: turkish_fold, then ç ğ ı ö ş ü
// become c g i o s u ("AÇIK", "Acik", "açik" all give "acik"). For telling whether a new name
// would be read as an existing one, never for storing.
std::string ascii_spelling(std::string_view s);

// A typed name as it is stored and compared: the invisible characters dropped (format
// characters such as a zero-width space, a direction mark or a soft hyphen, and controls other
// than blanks), each run of blanks (spaces, tabs, no-break spaces and the other Unicode white
// space) made one space, and the ends trimmed. "Ayşe  Kaya", "Ayşe\u200b Kaya" and " Ayşe
// Kaya" all give "Ayşe Kaya". Bytes that are not UTF-8 stay as they are.
std::string tidy_name(std::string_view s);

// True when the text holds a C0 control character (U+0000..U+001F), DEL (U+007F) or a C1
// control character (U+0080..U+009F, two bytes C2 80..C2 9F in UTF-8): a line break or an
// escape in a name would start a new line or a printer command wherever it is printed.
bool has_control_chars(std::string_view s);

}  // namespace korvel::util
