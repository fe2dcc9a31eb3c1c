#include "records/json_write.hpp"

#include <cmath>

#include <fmt/format.h>

#include "records/json_cursor.hpp"
#include "records/utf8.hpp"

namespace korvel::records {

void append_json_string(std::string& out, std::string_view raw) {
    std::string fixed;
    if (!utf8_valid(raw)) {
        fixed = utf8_lossy(raw);
        raw = fixed;
    }
    out += '"';
    for (char ch : raw) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20)
                fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
            else
                out += ch;
        }
    }
    out += '"';
}

void append_json_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    out += json_detail::shortest_float(v);
}

std::string dump_compact(const nlohmann::json& v) { return dump_compact_any(v); }

std::string script_safe_json(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

std::string script_json_string(std::string_view s) {
    std::string json;
    append_json_string(json, s);
    return script_safe_json(json);
}

}  // namespace korvel::records
