#include "records/json_read.hpp"

#include "records/json_value.hpp"

namespace korvel::records {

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
    return v->get<std::string>();
}

bool json_nonempty_array(const nlohmann::json* v) { return v && v->is_array() && !v->empty(); }

bool json_nonempty_object(const nlohmann::json* v) { return v && v->is_object() && !v->empty(); }

}  // namespace korvel::records
