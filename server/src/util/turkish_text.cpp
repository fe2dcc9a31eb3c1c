/*
 * Normalises names by Turkish letter rules. Folding and the ASCII spelling work on raw bytes and
 * know the Turkish letters as two-byte pairs. ascii_spelling runs on folded text, so its table
 * needs small letters only. tidy_name goes by code point and asks ICU which characters are blank
 * or invisible.
 */
#include "util/turkish_text.hpp"

#include <unicode/uchar.h>

#include "util/code_points.hpp"

namespace korvel::util {

std::string turkish_fold(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 4);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 'I') {
            out += "\xC4\xB1";  // ı
            continue;
        }
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
            continue;
        }
        if (i + 1 < s.size()) {
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            // Ç Ö Ü (C3 87, C3 96, C3 9C) lower by 0x20 in their second byte; Ğ Ş (C4 9E,
            // C5 9E) by one; İ (C4 B0) is the dotted i.
            if (c == 0xC3 && (d == 0x87 || d == 0x96 || d == 0x9C)) {
                out += static_cast<char>(c);
                // Ç: 87 + 20 = A7, which is ç.
                out += static_cast<char>(d + 0x20);
                ++i;
                continue;
            }
            if ((c == 0xC4 || c == 0xC5) && d == 0x9E) {
                out += static_cast<char>(c);
                out += static_cast<char>(d + 1);
                ++i;
                continue;
            }
            if (c == 0xC4 && d == 0xB0) {
                out += 'i';
                ++i;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string ascii_spelling(std::string_view s) {
    const std::string folded = turkish_fold(s);
    std::string out;
    out.reserve(folded.size());
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(folded[i]);
        // At the end of the text d is 0, which matches no pair below.
        const unsigned char d = i + 1 < folded.size() ? static_cast<unsigned char>(folded[i + 1]) : 0;
        char plain = 0;
        if (c == 0xC3 && d == 0xA7) plain = 'c';       // ç
        else if (c == 0xC4 && d == 0x9F) plain = 'g';  // ğ
        else if (c == 0xC4 && d == 0xB1) plain = 'i';  // ı
        else if (c == 0xC3 && d == 0xB6) plain = 'o';  // ö
        else if (c == 0xC5 && d == 0x9F) plain = 's';  // ş
        else if (c == 0xC3 && d == 0xBC) plain = 'u';  // ü
        if (plain) {
            out += plain;
            // Skips the pair's second byte, which would otherwise be copied as a stray.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string tidy_name(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool blank_pending = false;
    each_code_point(s, [&](UChar32 c, std::string_view bytes) {
        if (c >= 0) {
            // Tested before the control check, because tabs and line breaks are both: dropped as
            // controls, they would join "a" and "b" into "ab".
            if (u_isUWhiteSpace(c)) {
                blank_pending = true;
                return;
            }
            const std::int8_t type = u_charType(c);
            // blank_pending stays set, so a blank, a zero-width space and another blank still make
            // one space.
            if (type == U_FORMAT_CHAR || type == U_CONTROL_CHAR) return;
        }
        // The first letter after blanks brings one space, unless the name starts there.
        if (blank_pending && !out.empty()) out += ' ';
        blank_pending = false;
        out.append(bytes);
    });
    // A blank still pending here is never written, which trims the end.
    return out;
}

bool has_control_chars(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // The lead byte matters: 80..9F also end ordinary letters, such as Ş (C5 9E).
        if (c == 0xC2 && i + 1 < s.size()) {
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0x80 && d <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace korvel::util
