#pragma once
// Text as the server takes it in from outside: form fields, JSON bodies (terminals, public
// orders, the cloud's answers) and marketplace documents. A control byte stored in a name
// comes back in every page, report, CSV file and ticket that shows it (ESC and GS are printer
// commands, NUL ends a C string, a line break forges a line), so it is dropped once, here,
// before anything is stored. The form and JSON record readers apply these to every text field;
// other readers of outside JSON call them for the texts they keep.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::records {

// The most characters (code points) a name may hold: an item, category, table, staff member,
// station, printer, payment method, customer or venue name.
inline constexpr std::size_t kMaxNameChars = 200;

// Any text: C0 controls (U+0000..U+001F) other than tab, line feed and carriage return, DEL
// (U+007F) and C1 controls (U+0080..U+009F) dropped; everything else, bytes that are not UTF-8
// included, kept as it is. A note keeps its lines.
std::string intake_text(std::string_view s);

// A one-line text such as a name: intake_text, then each tab, line feed, carriage return (a
// CR LF pair counts once) and line or paragraph separator (U+2028, U+2029) becomes a blank and the invisible format characters (soft
// hyphen, zero-width blanks and joiners, direction marks and embeddings, word joiner, byte
// order mark) are dropped, so that two names that look the same are the same text.
std::string intake_name(std::string_view s);

// Whether a text field of this key keeps its lines: a note, a message, a description, a
// comment or a footer (the key holds one of these words). Every other text is one line.
bool keeps_lines(std::string_view key);

// The text of the field `key` as taken in: intake_text when the field keeps its lines,
// intake_name otherwise. A payment method ("payment_method", "method") is left as sent: it
// names one of the venue's methods exactly, and the payment and settlement refuse one with a
// control character rather than take it for another method.
std::string intake_field(std::string_view key, std::string_view s);

// Whether intake_text would change s (a cheap test for the common clean text).
bool needs_intake(std::string_view s);

// The number of code points of s (an invalid byte counts as one).
std::size_t code_point_count(std::string_view s);

}  // namespace korvel::records
