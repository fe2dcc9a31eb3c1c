/*
 * Cleans incoming text code point by code point. intake_field picks the treatment by key:
 * unchanged, intake_text for texts with lines, or intake_name for one-line texts. Both cleaners
 * run through cleaned(), which walks the text and lets a small callback decide what is written;
 * bytes that do not decode are copied past the callback.
 */
#include "records/intake.hpp"

#include <cstdint>

#include "records/utf8.hpp"

namespace korvel::records {

namespace {

bool dropped_control(std::uint32_t cp) {
    if (cp == '\t' || cp == '\n' || cp == '\r') return false;
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Format characters that print as nothing but make two equal-looking names differ.
bool invisible(std::uint32_t cp) {
    return cp == 0x00AD || cp == 0x034F || cp == 0x061C || cp == 0x180E ||
           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB);
}

// Relies on next_code_point moving i forward for bad bytes too, or the loop would not end. The
// callback gets i by reference so that it can swallow following bytes.
template <class Keep>
std::string cleaned(std::string_view s, Keep&& keep) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t at = i;
        auto cp = next_code_point(s, i);
        if (!cp) {
            out.append(s.substr(at, i - at));
            continue;
        }
        keep(out, *cp, s, i, s.substr(at, i - at));
    }
    return out;
}

}  // namespace

bool needs_intake(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F) return true;
        // C1 controls are C2 80..C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < s.size()) {
            const auto n = static_cast<unsigned char>(s[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return true;
        }
    }
    return false;
}

std::string intake_text(std::string_view s) {
    // intake_name has no such shortcut, as needs_intake does not look for line breaks or invisible
    // characters.
    if (!needs_intake(s)) return std::string(s);
    return cleaned(s, [](std::string& out, std::uint32_t cp, std::string_view, std::size_t&,
                         std::string_view bytes) {
        if (!dropped_control(cp)) out.append(bytes);
    });
}

std::string intake_name(std::string_view s) {
    return cleaned(s, [](std::string& out, std::uint32_t cp, std::string_view all, std::size_t& i,
                         std::string_view bytes) {
        // i is already past the CR, so stepping over the LF gives one blank for the pair: "a\r\nb"
        // becomes "a b".
        if (cp == '\r' && i < all.size() && all[i] == '\n') ++i;
        if (cp == '\t' || cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029)
            out += ' ';
        else if (!dropped_control(cp) && !invisible(cp))
            out.append(bytes);
    });
}

bool keeps_lines(std::string_view key) {
    // A case-sensitive substring test: "kitchen_notes" matches, "Note" does not.
    for (std::string_view word : {"note", "message", "description", "comment", "footer"})
        if (key.find(word) != std::string_view::npos) return true;
    return false;
}

std::string intake_field(std::string_view key, std::string_view s) {
    if (key == "payment_method" || key == "method") return std::string(s);
    return keeps_lines(key) ? intake_text(s) : intake_name(s);
}

std::size_t code_point_count(std::string_view s) {
    std::size_t n = 0, i = 0;
    while (i < s.size()) {
        next_code_point(s, i);
        ++n;
    }
    return n;
}

}  // namespace korvel::records
