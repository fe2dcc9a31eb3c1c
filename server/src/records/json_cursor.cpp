/*
 * Reads JSON by moving a byte position through the text. Callers look at the next byte with
 * skip_ws, eat the byte that opens a value, and then call string_body, number or ident for the
 * rest; ignore_value walks over a whole value without building it. The first failure throws a
 * JsonFault with a message and usually a byte index, which locate turns into a line and column.
 * The number and string describers supply the wording of type errors.
 */
#include "records/json_cursor.hpp"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <locale.h>

#include <fmt/format.h>

#include "records/utf8.hpp"

namespace korvel::records {

std::string JsonError::text() const {
    return fmt::format("{} at line {} column {}", message, line, column);
}

namespace json_detail {
namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kInvalidEscape = "invalid escape";

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is no hex digit, which hex4 tests before using the value.
int hex_val(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

double c_strtod(const std::string& s) {
    // Created on the first call and kept for the life of the process. With a fixed C locale the
    // decimal sign is a point whatever setlocale has chosen; under a locale with a decimal comma,
    // plain strtod would stop at the point and read "1.5" as 1.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(s.c_str(), nullptr, c_locale);
}

// The shortest text that reads back as v, in the plain-or-exponent style of our JSON tools:
// 2.0, 0.001, 1e20, 1.5e-7.
std::string shortest_float(double v) {
    // -0.0 == 0 is true, so the sign has to come from signbit.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    // With no precision given, to_chars writes the fewest digits that read back as v, so 1500
    // gives "1.5e+03". v must be finite: the split below needs the 'e', which "inf" and "nan"
    // lack.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (s.front() == '-') {
        out += '-';
        s.remove_prefix(1);
    }
    auto epos = s.find('e');
    std::string digits;
    for (char c : s.substr(0, epos))
        if (c != '.') digits += c;
    // atoi accepts the plus sign of "+03"; the copy gives it the terminating NUL that the view
    // lacks.
    int exp10 = std::atoi(std::string(s.substr(epos + 1)).c_str());
    int len = static_cast<int>(digits.size());
    // The value is digits * 10^k, and kk is where the decimal point falls, counted from the first
    // digit. For "1.5e+03" the digits are "15", exp10 is 3, k is 2 and kk is 4, so the first
    // branch writes "15" + "00" + ".0" = "1500.0". 1e15 has kk 16 and stays plain; 1e16 has kk 17
    // and becomes "1e16".
    int k = exp10 - (len - 1);
    int kk = len + k;
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 12.34 has digits "1234" and kk 2.
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Small fractions: 0.001 has kk -2 and gets two zeros after the point. 1e-5 (kk -4) is
        // still written out, 1e-6 (kk -5) takes the exponent form.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (len == 1) {
        out += digits;
        out += fmt::format("e{}", kk - 1);
    } else {
        out += digits[0];
        out += '.';
        out += digits.substr(1);
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

std::string describe_number(const Number& n) {
    switch (n.kind) {
    case Number::unsigned_int: return fmt::format("integer `{}`", n.u);
    case Number::negative_int: return fmt::format("integer `{}`", n.i);
    case Number::floating: break;
    }
    return fmt::format("floating point `{}`", shortest_float(n.f));
}

namespace {

// Code points a debugger shows as \u{..}: controls, format characters and the separators
// other than the plain space.
bool shown_escaped(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0xa0 || cp == 0xad || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202f) ||
           (cp >= 0x205f && cp <= 0x206f) || cp == 0x3000 || cp == 0xfeff ||
           (cp >= 0xfff9 && cp <= 0xfffb);
}

}  // namespace

std::string quoted_debug(std::string_view raw) {
    // The decoding below takes the length from the lead byte and reads the continuation bytes
    // without a bounds check, so it depends on well-formed UTF-8; raw may hold anything.
    std::string s = utf8_lossy(raw);
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        // Keeps the payload bits of the lead byte; the loop then adds six bits per continuation
        // byte. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1fu) : len == 3 ? (c & 0x0fu) : (c & 0x07u);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3fu);
        switch (cp) {
        case 0: out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (shown_escaped(cp))
                out += fmt::format("\\u{{{:x}}}", cp);
            else
                out.append(s, i, len);
        }
        i += len;
    }
    out += '"';
    return out;
}

std::optional<char> Cursor::skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
    return peek();
}

// Takes pos_ as the index, so it suits a byte that has already been eaten. peek_error adds one for
// a byte still being looked at; either way the index lies just past the offending byte and the
// column comes out the same.
void Cursor::error(std::string message) const { throw JsonFault{std::move(message), pos_}; }

void Cursor::peek_error(std::string message) const {
    // The cap keeps the index inside the text when the failure is that the text has ended.
    throw JsonFault{std::move(message), std::min(text_.size(), pos_ + 1)};
}

JsonError Cursor::locate(const JsonFault& f) const {
    // A fault without an index is placed at the current position.
    std::size_t i = std::min(f.index.value_or(pos_), text_.size());
    std::string_view before = text_.substr(0, i);
    auto nl = before.rfind('\n');
    std::size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
    std::size_t line = 1 + static_cast<std::size_t>(
                               std::count(before.begin(), before.begin() + start_of_line, '\n'));
    return JsonError{f.message, line, i - start_of_line};
}

std::uint32_t Cursor::hex4() {
    if (text_.size() < pos_ + 4) {
        // Moved to the end so that the error points there and not at the start of the cut-off
        // escape.
        pos_ = text_.size();
        error(kEofString);
    }
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
        int v = hex_val(text_[pos_]);
        ++pos_;
        if (v < 0) error(kInvalidEscape);
        n = (n << 4) | static_cast<std::uint32_t>(v);
    }
    return n;
}

// The opening quote must already be eaten. Stretches without escapes are copied in one piece; the
// closing quote is eaten before returning.
std::string Cursor::string_body() {
    std::string out;
    for (;;) {
        std::size_t start = pos_;
        while (pos_ < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        out.append(text_.substr(start, pos_ - start));
        if (pos_ == text_.size()) error(kEofString);
        char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            // Checked once on the whole decoded string, so the error position is the end of the
            // string and not the bad byte.
            if (!utf8_valid(out)) error("invalid unicode code point");
            return out;
        }
        if (c != '\\') {
            ++pos_;
            error("control character (\\u0000-\\u001F) found while parsing a string");
        }
        ++pos_;
        if (pos_ == text_.size()) error(kEofString);
        char e = text_[pos_++];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            std::uint32_t n = hex4();
            // A low surrogate may only come second, after a high one; alone it is no character and
            // could not be written as UTF-8.
            if (n >= 0xDC00 && n <= 0xDFFF) error("lone leading surrogate in hex escape");
            if (n >= 0xD800 && n <= 0xDBFF) {
                for (char want : {'\\', 'u'}) {
                    if (pos_ == text_.size()) error(kEofString);
                    bool match = text_[pos_] == want;
                    ++pos_;
                    if (!match) error("unexpected end of hex escape");
                }
                std::uint32_t n2 = hex4();
                if (n2 < 0xDC00 || n2 > 0xDFFF) error("lone leading surrogate in hex escape");
                // Joins ten bits from each half: D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600, plus
                // 0x10000 = 0x1F600.
                n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
            }
            append_utf8(out, n);
            break;
        }
        default: error(kInvalidEscape);
        }
    }
}

// The first letter is already eaten by the caller. What follows the word is not looked at: in
// "nullx" the x is left for the caller's next check.
void Cursor::ident(std::string_view rest) {
    for (char want : rest) {
        if (pos_ >= text_.size()) error(kEofValue);
        char got = text_[pos_++];
        if (got != want) error("expected ident");
    }
}

// For a negative number the caller has eaten the minus and passes false, so the text from start on
// holds no sign and it is applied at the end.
Number Cursor::number(bool positive) {
    std::size_t start = pos_;
    if (pos_ >= text_.size()) error(kEofValue);
    char first = text_[pos_++];
    bool as_float = false;
    std::uint64_t sig = 0;
    if (first == '0') {
        // JSON allows no leading zeros: "01" fails here, while "0", "0.5" and "0e1" go on.
        if (pos_ < text_.size() && is_digit(text_[pos_])) peek_error(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
        sig = static_cast<std::uint64_t>(first - '0');
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Tests before multiplying, so sig cannot wrap. 18446744073709551615 still fits; with
            // a last digit of 6 the number becomes a float. The remaining digits are still walked
            // over, as the float is read from the text.
            if (!as_float && (sig > (UINT64_MAX - d) / 10)) as_float = true;
            if (!as_float) sig = sig * 10 + d;
            ++pos_;
        }
    } else {
        error(kInvalidNumber);
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        as_float = true;
        ++pos_;
        bool digit = false;
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            ++pos_;
            digit = true;
        }
        if (!digit) {
            if (pos_ < text_.size()) peek_error(kInvalidNumber);
            peek_error(kEofValue);
        }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        as_float = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size()) error(kEofValue);
        char d = text_[pos_++];
        if (!is_digit(d)) error(kInvalidNumber);
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    Number n;
    if (!as_float) {
        if (positive) {
            n.kind = Number::unsigned_int;
            n.u = sig;
            return n;
        }
        // -0 is left to the float path, since an integer has no negative zero. Magnitudes above
        // 2^63 go there too, as int64 cannot hold them.
        if (sig != 0 && sig <= (std::uint64_t{1} << 63)) {
            n.kind = Number::negative_int;
            // 2^63 itself does not fit in a positive int64, so negating after the cast would not
            // work for the lowest value.
            n.i = sig == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(sig);
            return n;
        }
    }
    std::string lexeme(text_.substr(start, pos_ - start));
    double v = c_strtod(lexeme);
    // "1e400" fails here. A number too small for a double is not refused and comes out as zero or
    // close to it.
    if (std::isinf(v)) error("number out of range");
    n.kind = Number::floating;
    n.f = positive ? v : -v;
    return n;
}

void Cursor::enter() {
    // Called before the bracket is eaten, so that the error points at it. The level that brings
    // the count to 0 is the one refused, so a start value of n allows n - 1 nested levels. It
    // bounds the recursion of ignore_value, and a container that closes must call leave() to give
    // its level back.
    if (--remaining_depth_ == 0) peek_error("recursion limit exceeded");
}

// Mirrors string_body without building the text. Escapes are checked one at a time: surrogate
// pairing and UTF-8 validity are not looked at, so a string that string_body refuses can pass when
// skipped.
void Cursor::ignore_string() {
    for (;;) {
        while (pos_ < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        if (pos_ == text_.size()) error(kEofString);
        char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return;
        }
        if (c != '\\') {
            ++pos_;
            error("control character (\\u0000-\\u001F) found while parsing a string");
        }
        ++pos_;
        if (pos_ == text_.size()) error(kEofString);
        char e = text_[pos_++];
        switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': hex4(); break;
        default: error(kInvalidEscape);
        }
    }
}

void Cursor::ignore_number() {
    // '\0' stands for the end of the text and falls into the error branch, so "-" with nothing
    // after it is an invalid number here, where number() reports the end of input.
    char first = pos_ < text_.size() ? text_[pos_++] : '\0';
    if (first == '0') {
        if (pos_ < text_.size() && is_digit(text_[pos_])) peek_error(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    } else {
        error(kInvalidNumber);
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        bool digit = false;
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            ++pos_;
            digit = true;
        }
        // No value is computed, so there is no range check either: "1e400" is accepted when
        // skipped.
        if (!digit) peek_error(kInvalidNumber);
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        char d = pos_ < text_.size() ? text_[pos_++] : '\0';
        if (!is_digit(d)) error(kInvalidNumber);
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
}

void Cursor::ignore_value() {
    auto c = skip_ws();
    if (!c) peek_error(kEofValue);
    switch (*c) {
    case 'n': eat(); ident("ull"); return;
    case 't': eat(); ident("rue"); return;
    case 'f': eat(); ident("alse"); return;
    case '-': eat(); ignore_number(); return;
    case '"': eat(); ignore_string(); return;
    case '[': {
        enter();
        eat();
        // The empty list is handled before the loop. Inside the loop a value must follow each
        // comma, so "[1,]" fails with "expected value" at the bracket.
        if (skip_ws() == ']') {
            eat();
            leave();
            return;
        }
        for (;;) {
            ignore_value();
            auto n = skip_ws();
            if (!n) peek_error(kEofList);
            if (*n == ',') {
                eat();
                continue;
            }
            if (*n == ']') {
                eat();
                leave();
                return;
            }
            peek_error("expected `,` or `]`");
        }
    }
    case '{': {
        enter();
        eat();
        if (skip_ws() == '}') {
            eat();
            leave();
            return;
        }
        for (;;) {
            auto k = skip_ws();
            if (!k) peek_error(kEofObject);
            // After a comma this also catches a closing brace: {"a":1,} fails here.
            if (*k != '"') peek_error("key must be a string");
            eat();
            ignore_string();
            auto colon = skip_ws();
            if (!colon) peek_error(kEofObject);
            if (*colon != ':') peek_error("expected `:`");
            eat();
            // Recurses for the member's value; depth is counted by the nested brackets, not by the
            // keys.
            ignore_value();
            auto n = skip_ws();
            if (!n) peek_error(kEofObject);
            if (*n == ',') {
                eat();
                continue;
            }
            if (*n == '}') {
                eat();
                leave();
                return;
            }
            peek_error("expected `,` or `}`");
        }
    }
    default:
        if (is_digit(*c)) {
            ignore_number();
            return;
        }
        peek_error("expected value");
    }
}

// Does not return normally. It reads the value it found in order to name it, so a broken literal,
// number or string raises its own syntax error first.
void Cursor::invalid_type(std::string_view expected) {
    std::string found;
    char c = pos_ < text_.size() ? text_[pos_] : '\0';
    switch (c) {
    case 'n': eat(); ident("ull"); found = "null"; break;
    case 't': eat(); ident("rue"); found = "boolean `true`"; break;
    case 'f': eat(); ident("alse"); found = "boolean `false`"; break;
    case '-': eat(); found = describe_number(number(false)); break;
    case '"': eat(); found = "string " + quoted_debug(string_body()); break;
    // Lists and objects are named by their opening bracket and not walked, so the position stays
    // in front of it.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
        if (is_digit(c)) {
            found = describe_number(number(true));
            break;
        }
        peek_error("expected value");
    }
    error(fmt::format("invalid type: {}, expected {}", found, expected));
}

// For a number of the right kind whose value does not fit; the caller has read it already, so the
// position is after it.
void Cursor::invalid_value(const Number& n, std::string_view expected) {
    error(fmt::format("invalid value: {}, expected {}", describe_number(n), expected));
}

// For a caller that has taken the last entry it wants. A comma is reported without being eaten,
// whatever follows it.
void Cursor::end_map() {
    auto c = skip_ws();
    if (!c) peek_error(kEofObject);
    if (*c == '}') {
        eat();
        return;
    }
    if (*c == ',') peek_error("trailing comma");
    peek_error("trailing characters");
}

void Cursor::end_seq() {
    auto c = skip_ws();
    if (!c) peek_error(kEofList);
    if (*c == ']') {
        eat();
        return;
    }
    if (*c == ',') {
        // Eaten in order to see what follows: "]" makes it a trailing comma, while a further
        // element means the list is longer than the caller expected and is reported as trailing
        // characters.
        eat();
        if (skip_ws() == ']') peek_error("trailing comma");
    }
    peek_error("trailing characters");
}

void Cursor::end() {
    // To be called after the outermost value: whitespace may follow it, so "1 \n" passes and "1 2"
    // fails at the 2.
    if (skip_ws()) peek_error("trailing characters");
}

}  // namespace json_detail
}  // namespace korvel::records
