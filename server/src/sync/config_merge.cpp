#include "sync/config_merge.hpp"

#include <map>

namespace korvel::sync {

using nlohmann::json;

namespace {

const std::string* row_name(const json& e) {
    if (!e.is_object()) return nullptr;
    auto it = e.find("name");
    return it != e.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

json merge_config_section(std::string_view section, const json& cloud, const json& local,
                          const std::set<std::string>& changed) {
    if (section == "general" || section == "storefront") {
        if (!changed.empty() || !cloud.is_object()) return local;
        return cloud;
    }
    if (!cloud.is_array() || !local.is_array()) return local;

    // The local row of each changed name (the first, as the apply takes the first).
    std::map<std::string, const json*> mine;
    for (const json& e : local) {
        const std::string* name = row_name(e);
        if (name && changed.count(*name)) mine.try_emplace(*name, &e);
    }
    json out = json::array();
    std::set<std::string> placed;
    for (const json& e : cloud) {
        const std::string* name = row_name(e);
        if (!name || !changed.count(*name)) {
            out.push_back(e);
            continue;
        }
        // A changed row takes the place of the cloud's first row of its name; the cloud's
        // other rows of that name go, and a row deleted here goes too.
        if (!placed.insert(*name).second) continue;
        if (auto it = mine.find(*name); it != mine.end()) out.push_back(*it->second);
    }
    for (const json& e : local) {
        const std::string* name = row_name(e);
        if (name && mine.count(*name) && placed.insert(*name).second) out.push_back(e);
    }
    return out;
}

}  // namespace korvel::sync
