#pragma once
// JSON text output shared by every writer: compact, strings escaped the way our peers read
// them (quotation mark, backslash, \b \t \n \f \r, other controls as \u00xx in lower case) and
// every other character, non-ASCII included, as plain UTF-8.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvel::records {

// Appends s as a JSON string. Ill-formed UTF-8 is written as U+FFFD so the text stays JSON.
void append_json_string(std::string& out, std::string_view s);
// Appends a number in its shortest form (12.5, 100.0, 1e20); NaN and infinities as null.
void append_json_double(std::string& out, double v);
// JSON text made safe to stand inside an inline <script>: every "<", ">" and "&" written as
// \u003c, \u003e and \u0026 (they can only occur inside strings, where the escapes mean the
// same), so no text can end the script element or read as markup.
std::string script_safe_json(std::string_view json);
// s as a JSON string literal for an inline script (append_json_string, then script_safe_json).
std::string script_json_string(std::string_view s);
// A generic value as compact text (objects of nlohmann::json keep their keys sorted).
std::string dump_compact(const nlohmann::json& v);
template <class Json>
std::string dump_compact_any(const Json& v) {
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace korvel::records
