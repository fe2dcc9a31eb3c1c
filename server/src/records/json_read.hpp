#pragma once
// Reading members of a JSON document from a peer (the cloud), where every member is optional
// and a member of another kind counts as absent: no reader here throws.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "records/json_value.hpp"

namespace korvel::records {

// The member `name` of an object; nullptr when v is null, not an object or has no such member.
const nlohmann::json* json_member(const nlohmann::json* v, const char* name);

// json_int64 (records/json_value.hpp) of a member that may be missing (nullptr).
std::optional<std::int64_t> json_int64(const nlohmann::json* v);

// A JSON string; nothing for any other kind. An empty string is present.
std::optional<std::string> json_text(const nlohmann::json* v);

// Whether v is a JSON array, respectively an object, with at least one element.
bool json_nonempty_array(const nlohmann::json* v);
bool json_nonempty_object(const nlohmann::json* v);

}  // namespace korvel::records
