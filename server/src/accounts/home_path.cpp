/*
 * Turns staff permissions into a start path: the first one granted wins, so can_kds with
 * can_reports gives /kds, and none at all gives / like can_pos.
 */
#include "accounts/staff.hpp"

namespace korvel::accounts {

std::string home_path(bool can_pos, bool can_online, bool can_kds, bool can_reports,
                      bool can_settings) {
    if (can_pos) return "/";
    if (can_online) return "/online";
    if (can_kds) return "/kds";
    if (can_reports) return "/reports";
    if (can_settings) return "/settings";
    return "/";
}

std::string home_path(const StaffSession& s) {
    return home_path(s.can_pos, s.can_online, s.can_kds, s.can_reports, s.can_settings);
}

}  // namespace korvel::accounts
