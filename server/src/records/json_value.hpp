#pragma once
// Reading single values out of parsed JSON documents of our peers.

#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace korvel::records {

// A JSON integer that fits a signed 64-bit number, negative values included. Nothing for a
// number written with a fraction or an exponent (7.0, 7e0), one above 9223372036854775807, or
// any other JSON type.
inline std::optional<std::int64_t> json_int64(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// The member `key` of an object read by json_int64; nothing when `doc` is not an object or
// has no such member.
inline std::optional<std::int64_t> json_member_int64(const nlohmann::json& doc, const char* key) {
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find(key);
    if (it == doc.end()) return std::nullopt;
    return json_int64(*it);
}

}  // namespace korvel::records
