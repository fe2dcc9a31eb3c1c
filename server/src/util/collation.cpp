#include "util/collation.hpp"

#include <array>
#include <cstdint>
#include <iterator>

namespace korvel::util {
namespace {

// The letters in order, lower case; q, w and x in their Latin places.
constexpr char32_t kAlphabet[] = {U'a', U'b', U'c', U'ç', U'd', U'e', U'f', U'g', U'ğ', U'h',
                                  U'ı', U'i', U'j', U'k', U'l', U'm', U'n', U'o', U'ö', U'p',
                                  U'q', U'r', U's', U'ş', U't', U'u', U'ü', U'v', U'w', U'x',
                                  U'y', U'z'};

constexpr std::uint32_t kLetterBase = 0x80;    // above every ASCII character
constexpr std::uint32_t kOtherBase = 0x100;    // above every letter
constexpr std::uint32_t kBadByteBase = 0x120000;  // past every code point

constexpr char32_t fold(char32_t c) {
    if (c == U'I') return U'ı';
    if (c == U'İ') return U'i';
    if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
    switch (c) {
        case U'Ç': return U'ç';
        case U'Ğ': return U'ğ';
        case U'Ö': return U'ö';
        case U'Ş': return U'ş';
        case U'Ü': return U'ü';
        case U'â': case U'Â': return U'a';
        case U'î': case U'Î': return U'i';
        case U'û': case U'Û': return U'u';
        default: return c;
    }
}

constexpr std::uint32_t weight(char32_t c) {
    c = fold(c);
    for (std::uint32_t i = 0; i < std::size(kAlphabet); ++i)
        if (kAlphabet[i] == c) return kLetterBase + i;
    if (c < 0x80) return c;
    return kOtherBase + c;
}

// The weights of the ASCII characters, looked up rather than searched: menus and names are
// mostly ASCII, and sorting a big menu compares them hundreds of thousands of times.
constexpr auto kAsciiWeights = [] {
    std::array<std::uint32_t, 0x80> w{};
    for (char32_t c = 0; c < 0x80; ++c) w[c] = weight(c);
    return w;
}();

// The next character's weight, advancing `i`; a byte that starts no valid UTF-8 sequence
// weighs on its own.
std::uint32_t next_weight(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    std::size_t len = 0;
    char32_t c = 0;
    if (b0 < 0x80) {
        ++i;
        return kAsciiWeights[b0];
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        c = b0 & 0x07;
    }
    if (len == 0 || i + len > s.size()) {
        ++i;
        return kBadByteBase + b0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return kBadByteBase + b0;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    i += len;
    return weight(c);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The run of digits at `i` without its leading zeros, advancing `i` past the run: runs of equal
// length compare as their numbers do.
std::string_view number_at(std::string_view s, std::size_t& i) {
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    std::size_t first = start;
    while (first + 1 < i && s[first] == '0') ++first;
    return s.substr(first, i - first);
}

}  // namespace

int turkish_compare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            const std::string_view na = number_at(a, i), nb = number_at(b, j);
            if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
            if (const int c = na.compare(nb)) return c < 0 ? -1 : 1;
            continue;
        }
        const std::uint32_t wa = next_weight(a, i);
        const std::uint32_t wb = next_weight(b, j);
        if (wa != wb) return wa < wb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    const int bytes = a.compare(b);
    return bytes < 0 ? -1 : bytes > 0 ? 1 : 0;
}

}  // namespace korvel::util
