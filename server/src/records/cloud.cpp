/*
 * Both directions go through BranchItem's field list, so text written here keeps the keys the
 * reader expects.
 */
#include "records/cloud.hpp"

namespace korvel::records {

std::string branches_json(const std::vector<BranchItem>& branches) { return to_json(branches); }

Decoded<std::vector<BranchItem>> parse_branch_list(std::string_view text) {
    return parse_json<std::vector<BranchItem>>(text);
}

}  // namespace korvel::records
