#include "records/json_read.hpp"

#include <limits>

namespace korvel::records {

const nlohmann::json* json_member(const nlohmann::json* v, const char* name) {
    if (!v || !v->is_object()) return nullptr;
    auto it = v->find(name);
    return it == v->end() ? nullptr : &*it;
}

std::optional<std::int64_t> json_int64(const nlohmann::json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::string> json_text(const nlohmann::json* v) {
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

bool json_nonempty_array(const nlohmann::json* v) { return v && v->is_array() && !v->empty(); }

bool json_nonempty_object(const nlohmann::json* v) { return v && v->is_object() && !v->empty(); }

}  // namespace korvel::records
