#pragma once
// Two installations of one business change its configuration at the same time: before one
// pushes a section, it puts its own changes back on the cloud's newer copy instead of sending
// its whole section over the other's changes.

#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvel::sync {

// The section to push when the cloud holds a newer copy than the one applied here: the
// cloud's rows, with the rows this installation changed since (`changed`, keyed as the apply
// keys them: by "name" in the list sections) taken from the local section: a changed row that
// the local section holds replaces the cloud's row of that name (or is added after the cloud's
// rows), one it no longer holds (deleted here) is left out. The two one-row sections
// ("general", "storefront") are the local one when changed here, else the cloud's. A cloud
// section that is missing or of another form gives the local section. Two installations that
// change the same row at once leave the row of the one that pushes last.
nlohmann::json merge_config_section(std::string_view section, const nlohmann::json& cloud,
                                    const nlohmann::json& local,
                                    const std::set<std::string>& changed);

}  // namespace korvel::sync
