#include "records/json_read.hpp"

#include <limits>
#include <utility>

#include "records/intake.hpp"

namespace korvel::records {

std::optional<std::int64_t> json_int64(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

const nlohmann::json* json_member(const nlohmann::json* v, const char* name) {
    if (!v || !v->is_object()) return nullptr;
    auto it = v->find(name);
    return it == v->end() ? nullptr : &*it;
}

std::optional<std::int64_t> json_int64(const nlohmann::json* v) {
    if (!v) return std::nullopt;
    return json_int64(*v);
}

std::optional<std::string> json_text(const nlohmann::json* v) {
    if (!v || !v->is_string()) return std::nullopt;
    return intake_text(v->get_ref<const std::string&>());
}

std::optional<bool> json_flag(const nlohmann::json* v) {
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::string json_text_or(const nlohmann::json* v, const char* name, std::string fallback) {
    const nlohmann::json* m = json_member(v, name);
    if (!m || !m->is_string()) return fallback;
    return intake_field(name, m->get_ref<const std::string&>());
}

std::int64_t json_int64_or(const nlohmann::json* v, const char* name, std::int64_t fallback) {
    return json_int64(json_member(v, name)).value_or(fallback);
}

bool json_flag_or(const nlohmann::json* v, const char* name, bool fallback) {
    return json_flag(json_member(v, name)).value_or(fallback);
}

bool json_nonempty_array(const nlohmann::json* v) { return v && v->is_array() && !v->empty(); }

bool json_nonempty_object(const nlohmann::json* v) { return v && v->is_object() && !v->empty(); }

}  // namespace korvel::records
