/*
 * Turns the text of a form body, query string or path segment into decoded pairs and numbers. For
 * a body, body_text first brings the bytes to one charset, parse_urlencoded then splits and
 * decodes them, and the templates in the header hand each value to parse_i64_text or
 * parse_f64_text. The functions share no state; a number parser reports failure by returning the
 * refusal text and success by returning nullopt.
 */
#include "records/form.hpp"

#include <cmath>
#include <limits>

#include "records/charset.hpp"
#include "records/json_cursor.hpp"
#include "records/utf8.hpp"
#include "util/strings.hpp"

namespace korvel::records {
namespace {

bool http_ws(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_http(std::string_view s) {
    while (!s.empty() && http_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && http_ws(s.back())) s.remove_suffix(1);
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Collects raw bytes first and reads them as UTF-8 only at the end, because one character may span
// several escapes: "%C5%9E" is the two bytes of a single letter. A "%" without two hex digits
// after it stays as it is, so "100%" survives unchanged.
std::string decode_component(std::string_view s) {
    std::string bytes;
    bytes.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return utf8_lossy(bytes);
}

}  // namespace

bool form_charset_known(std::string_view label) { return encoding_for_label(label).has_value(); }

// Walks the parameters from semicolon to semicolon; i rests on a ";" or is npos at the top of each
// round. The first parameter named charset wins, in any ASCII case.
std::optional<std::string> media_type_charset(std::string_view ct) {
    constexpr auto npos = std::string_view::npos;
    std::size_t i = ct.find(';');
    while (i != npos && i < ct.size()) {
        ++i;
        std::size_t name_start = i;
        while (i < ct.size() && ct[i] != '=' && ct[i] != ';') ++i;
        std::string_view name = trim_http(ct.substr(name_start, i - name_start));
        if (i >= ct.size()) break;
        if (ct[i] == ';') continue;  // a parameter without a value
        ++i;
        while (i < ct.size() && http_ws(ct[i])) ++i;
        std::string value;
        if (i < ct.size() && ct[i] == '"') {
            ++i;
            while (i < ct.size() && ct[i] != '"') {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value.
                if (ct[i] == '\\' && i + 1 < ct.size()) ++i;
                value += ct[i++];
            }
            // Skips anything after the closing quote. A semicolon inside the quotes was already
            // consumed above and does not split the parameter.
            i = ct.find(';', i);
        } else {
            std::size_t end = ct.find(';', i);
            value = std::string(trim_http(ct.substr(i, end == npos ? npos : end - i)));
            i = end;
        }
        if (util::iequals_ascii(name, "charset")) return value;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> parse_urlencoded(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    // Splitting comes before decoding, so "%26" and "%3D" inside a value remain data. With "a=1&"
    // the last round starts at text.size() and finds an empty piece, which adds no pair.
    while (start <= text.size()) {
        auto amp = text.find('&', start);
        std::string_view piece =
            text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            // "a" and "a=" both give an empty value; "a=b=c" gives the value "b=c".
            if (eq == std::string_view::npos)
                out.emplace_back(decode_component(piece), std::string());
            else
                out.emplace_back(decode_component(piece.substr(0, eq)),
                                 decode_component(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return out;
}

// Leaves out untouched on refusal. Digits are checked from left to right, so a number that
// overflows before a bad character is reported as too large.
std::optional<std::string> parse_i64_text(std::string_view s, std::int64_t& out) {
    if (s.empty()) return "cannot parse integer from empty string";
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
        if (s.empty()) return "invalid digit found in string";
    }
    std::int64_t acc = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return "invalid digit found in string";
        int d = c - '0';
        if (negative) {
            // Tests before multiplying, since signed overflow is undefined. Negative numbers are
            // built downwards because INT64_MIN has no positive counterpart. Division truncates
            // toward zero, which makes both bounds exact: after 922337203685477580 a 7 still fits
            // and an 8 is refused.
            if (acc < (INT64_MIN + d) / 10) return "number too small to fit in target type";
            acc = acc * 10 - d;
        } else {
            if (acc > (INT64_MAX - d) / 10) return "number too large to fit in target type";
            acc = acc * 10 + d;
        }
    }
    out = acc;
    return std::nullopt;
}

// Checks the whole grammar by hand before converting. Each refusal here contains the word "float",
// which form_detail::fill searches for to set FieldFault::decimal, so keep it when rewording.
std::optional<std::string> parse_f64_text(std::string_view s, double& out) {
    if (s.empty()) return "cannot parse float from empty string";
    std::string_view body = s;
    bool negative = false;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (util::iequals_ascii(body, "inf") || util::iequals_ascii(body, "infinity")) {
        out = negative ? -HUGE_VAL : HUGE_VAL;
        return std::nullopt;
    }
    if (util::iequals_ascii(body, "nan")) {
        out = negative ? -std::numeric_limits<double>::quiet_NaN()
                       : std::numeric_limits<double>::quiet_NaN();
        return std::nullopt;
    }
    std::size_t i = 0, digits = 0;
    auto is_digit = [&](std::size_t k) { return k < body.size() && body[k] >= '0' && body[k] <= '9'; };
    while (is_digit(i)) ++i, ++digits;
    // Turkish staff write a decimal comma: "12,50" is the same amount as "12.50". One
    // separator at most, so neither "1.234,50" nor "1,234.50" passes as a number.
    std::size_t separator = std::string_view::npos;
    if (i < body.size() && (body[i] == '.' || body[i] == ',')) {
        separator = i++;
        while (is_digit(i)) ++i, ++digits;
    }
    // Digits on both sides of the separator count together: "5." and ".5" pass, "." does not.
    if (digits == 0) return "invalid float literal";
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        if (!is_digit(i)) return "invalid float literal";
        while (is_digit(i)) ++i;
    }
    // Leftover text refuses the value; in "1.234,50" the scan stops at the comma.
    if (i != body.size()) return "invalid float literal";
    std::string text(body);
    if (separator != std::string_view::npos) text[separator] = '.';
    double v = json_detail::c_strtod(text);
    out = negative ? -v : v;
    return std::nullopt;
}

namespace form_detail {

// A nullopt result has two meanings: with unknown set the label names no encoding, otherwise the
// bytes are invalid in the named one. The callers answer 415 and 400 accordingly.
std::optional<std::string> body_text(std::string_view body,
                                     std::optional<std::string_view> content_type, bool& unknown) {
    unknown = false;
    std::optional<std::string> label;
    if (content_type) label = media_type_charset(*content_type);
    if (!label) return std::string(body);
    auto enc = encoding_for_label(*label);
    if (!enc) {
        unknown = true;
        return std::nullopt;
    }
    if (*enc == "UTF-8") return std::string(body);
    return decode_strict(*enc, body);
}

}  // namespace form_detail

// Drops the parser's reason: an overflow and a stray letter give the same 404 text with the
// segment quoted.
Read<std::int64_t> read_path_i64(std::string_view segment) {
    std::int64_t v = 0;
    if (parse_i64_text(segment, v))
        return Read<std::int64_t>::refused(
            404, fmt::format("can not parse {} to a i64", json_detail::quoted_debug(segment)));
    return Read<std::int64_t>::success(v);
}

}  // namespace korvel::records
