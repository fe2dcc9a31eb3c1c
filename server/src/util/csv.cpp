#include "util/csv.hpp"

namespace korvel::util {
namespace {

void append_line(std::string& out, const std::vector<std::string>& fields) {
    bool first = true;
    for (const auto& f : fields) {
        if (!first) out += ',';
        first = false;
        out += csv_field(f);
    }
    out += "\r\n";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "-"? digits ("." digits)?: the form of every number the system writes.
bool plain_number(std::string_view t) {
    std::size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
    const std::size_t int_start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == int_start) return false;
    if (i == t.size()) return true;
    if (t[i] != '.') return false;
    const std::size_t frac_start = ++i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i > frac_start && i == t.size();
}

// "+"? then only digits, blanks, parentheses and dashes, with at least one digit: a phone
// ("+90 (555) 111-22-33") or a plain number. Without a letter, a quote or an operator other
// than the dash there is nothing a spreadsheet could call, so it is written as it is.
bool phone_like(std::string_view t) {
    std::size_t i = !t.empty() && t[0] == '+' ? 1 : 0;
    bool digit = false;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (is_digit(c)) digit = true;
        else if (c != ' ' && c != '(' && c != ')' && c != '-') return false;
    }
    return digit;
}

bool starts_formula(std::string_view t) {
    if (t.empty() || std::string_view("=+-@\t\r").find(t[0]) == std::string_view::npos) return false;
    return !plain_number(t) && !phone_like(t);
}

}  // namespace

std::string csv_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 3);
    out += '"';
    if (starts_formula(text)) out += '\'';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\n\r") == std::string_view::npos && !starts_formula(text))
        return std::string(text);
    return csv_quoted(text);
}

std::string write_csv(const std::vector<std::string>& headers,
                      const std::vector<std::vector<std::string>>& rows) {
    std::string out = "\xEF\xBB\xBF";
    append_line(out, headers);
    for (const auto& row : rows) append_line(out, row);
    return out;
}

}  // namespace korvel::util
