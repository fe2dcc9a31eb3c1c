#pragma once
// Reading members of a JSON document from a peer (the cloud), where every member is optional
// and a member of another kind counts as absent: no reader here throws.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace korvel::records {

// A JSON integer that fits a signed 64-bit number, negative values included. Nothing for a
// number written with a fraction or an exponent (7.0, 7e0), one above 9223372036854775807, or
// any other JSON type.
std::optional<std::int64_t> json_int64(const nlohmann::json& v);

// The member `name` of an object; nullptr when v is null, not an object or has no such member.
const nlohmann::json* json_member(const nlohmann::json* v, const char* name);

// json_int64 of a member that may be missing (nullptr).
std::optional<std::int64_t> json_int64(const nlohmann::json* v);

// A JSON string, its control characters dropped (intake_text); nothing for any other kind. An
// empty string is present.
std::optional<std::string> json_text(const nlohmann::json* v);

// A JSON boolean; nothing for any other kind.
std::optional<bool> json_flag(const nlohmann::json* v);

// The member `name` of an object read as above (a text as intake_field takes the member's
// name in), or `fallback` when it is missing or of another kind.
std::string json_text_or(const nlohmann::json* v, const char* name, std::string fallback);
std::int64_t json_int64_or(const nlohmann::json* v, const char* name, std::int64_t fallback);
bool json_flag_or(const nlohmann::json* v, const char* name, bool fallback);

// Whether v is a JSON array, respectively an object, with at least one element.
bool json_nonempty_array(const nlohmann::json* v);
bool json_nonempty_object(const nlohmann::json* v);

}  // namespace korvel::records
