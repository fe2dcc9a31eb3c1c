#include "util/text.hpp"

namespace korvel::util {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

// The small letter of a Latin capital in U+00C0..U+017F, or the code point itself.
char32_t latin_small(char32_t c) {
    if (c == 0x130 || c == 0x131) return U'i';
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    if (c == 0x178) return 0xFF;
    // Latin Extended-A pairs capitals and small letters side by side; the capital comes first,
    // on even code points up to U+0137 and from U+014A, on odd ones in between and from U+0179.
    bool odd = (c & 1) != 0;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return odd ? c : c + 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return odd ? c + 1 : c;
    return c;
}

void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {  // only two-byte letters come here
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string search_fold(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b);
            continue;
        }
        // U+0080..U+07FF: two bytes, 110xxxxx 10xxxxxx; the letters folded here live there.
        if ((b & 0xE0) == 0xC0 && i + 1 < s.size() &&
            (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
            char32_t c = (static_cast<char32_t>(b & 0x1F) << 6) |
                         (static_cast<unsigned char>(s[i + 1]) & 0x3F);
            if (c >= 0xC0 && c <= 0x17F) {
                put_utf8(out, latin_small(c));
                ++i;
                continue;
            }
        }
        out += static_cast<char>(b);
    }
    return out;
}

}  // namespace korvel::util
