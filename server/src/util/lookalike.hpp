#pragma once
// Names a person reads as another: characters that show nothing (or turn the text around), and
// names that look like each other on a screen, by Unicode's own tables (ICU's spoof checker)
// rather than a list of our own. For names staff pick from a list of buttons, where two
// look-alikes would be taken for one another.

#include <string>
#include <string_view>

namespace korvel::util {

// True when the text holds a character that shows nothing or changes how the rest is shown: a
// format character (a zero-width space or joiner, a direction mark or override, a soft hyphen,
// a byte order mark), any other default-ignorable character (variation selectors, fillers), or
// a control. Text that is not UTF-8 counts as holding one.
bool has_invisible_chars(std::string_view s);

// True when the two texts look alike: their confusable skeletons (Unicode Technical Standard
// #39) are equal, so Cyrillic "Саsh" reads as "Cash". Identical texts look alike. Texts that
// are not UTF-8 are compared as they are. Safe to call from any thread.
bool look_alike(std::string_view a, std::string_view b);

// The text without its white space and punctuation ("Açık-Hesap.", "Açık Hesap" and
// "AçıkHesap" all give "AçıkHesap"); other characters stay as they are.
std::string without_blanks_and_punctuation(std::string_view s);

}  // namespace korvel::util
