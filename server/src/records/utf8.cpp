/*
 * Checks, repairs, decodes, encodes and lowercases UTF-8 held in byte strings. Validation and
 * lossy repair share one scanner, which reports both the sequence length and how far to skip on
 * failure. Lowercasing instead decodes one code point at a time, maps it and encodes it again,
 * keeping malformed bytes as they are.
 */
#include "records/utf8.hpp"

#include <cwctype>
#include <locale.h>

namespace korvel::records {
namespace {

// Length of the well-formed sequence at s[i], or 0 when it is ill-formed; `valid_prefix` is
// the length of the longest prefix that could still have begun a sequence.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& valid_prefix) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    // Starts at 1 so that a caller skipping a bad sequence moves forward even when the lead byte
    // itself is invalid.
    valid_prefix = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        need = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
        need = 2;
        // These bounds narrow the second byte only: after e0 and f0 they exclude overlong forms,
        // after ed the surrogates, after f4 values above U+10FFFF.
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        need = 3;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char d = b(i + k);
        if (d < lo || d > hi) return 0;
        // Later continuation bytes take the full 80..bf range again.
        lo = 0x80;
        hi = 0xbf;
        valid_prefix = k + 1;
    }
    return need + 1;
}

}  // namespace

bool utf8_valid(std::string_view s) {
    std::size_t i = 0, prefix = 0;
    while (i < s.size()) {
        auto n = sequence_at(s, i, prefix);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    if (utf8_valid(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0, prefix = 0;
    while (i < s.size()) {
        auto n = sequence_at(s, i, prefix);
        if (n == 0) {
            // One U+FFFD replaces the whole broken prefix: E2 82 41 gives prefix 2, so the output
            // is U+FFFD followed by "A".
            out += "\xEF\xBF\xBD";
            i += prefix;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// Picks the length from the value alone, without rejecting surrogates or values above U+10FFFF.
// For example, 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// Needs i < s.size(). Success moves i past the sequence; failure moves it by exactly one byte, so
// loops always progress.
std::optional<std::uint32_t> next_code_point(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    int len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return std::nullopt;
    }
    std::uint32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Indexed by sequence length; a smaller value is an overlong encoding, such as C0-style
    // padding in E0 80 80.
    const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += len;
    return cp;
}

std::string unicode_lower(std::string_view text) {
    // Created once on first use and kept; if creation fails, non-ASCII code points pass through
    // unchanged.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t at = i;
        auto cp = next_code_point(text, i);
        if (!cp) {
            out.append(text.substr(at, i - at));
        } else if (*cp == 0x130) {
            // This lowercase form is two code points, which the one-to-one towlower_l cannot
            // return.
            out += "i\u0307";
        } else if (*cp < 0x80) {
            out += static_cast<char>(*cp >= 'A' && *cp <= 'Z' ? *cp + 32 : *cp);
        } else {
            append_utf8(out, loc ? static_cast<std::uint32_t>(towlower_l(static_cast<wint_t>(*cp), loc)) : *cp);
        }
    }
    return out;
}

}  // namespace korvel::records
