#pragma once
// The staff context of one request: who acts, with which role and module rights, in which
// interface language, for which business. Built anew for every request from its cookies and
// its business database; nothing is kept between requests.

#include <string>
#include <vector>

#include "http/types.hpp"
#include "records/cloud.hpp"

namespace korvel::app {
struct AppState;
}

namespace korvel::accounts {

struct StaffSession {
    std::string staff_name;
    std::string business_slug;  // "" without a business session
    std::string role;
    std::vector<records::BranchItem> branches;  // the session business's; empty without one
    std::string lang;  // "tr" or "en"
    bool can_pos = false;
    bool can_online = false;
    bool can_kds = false;
    bool can_settings = false;
    bool can_reports = false;
    bool kds_enabled = true;
    bool cash_register_enabled = true;
};

// Module rights of a role, used only when the business database has no active staff member
// (or its staff cannot be read): "Manager" all, "Kitchen" kitchen display only, "Waiter" all
// but settings and reports, any other role all but settings.
struct RoleRights {
    bool can_pos, can_online, can_kds, can_settings, can_reports;
};
RoleRights preset_rights(const std::string& role);

// Builds the staff context of the request:
// - a verified `korvel_staff` cookie naming an active member gives that member's role and
//   rights; the staff cookies verify only for the business they were chosen in (a cookie of
//   another business counts as absent);
// - otherwise the business's first active member acts, but only when that member has no PIN;
//   when it has one, the browser acts for nobody (empty name and role, no rights) until a
//   member is chosen with its PIN;
// - a business without active staff gets the role cookie's preset ("Cashier" by default).
// Throws db::DbError when the session business's database cannot be opened (see request_db).
StaffSession staff_session(const app::AppState& state, const http::Request& req);

// The interface language the browser chose (cookie korvel_lang): "en" or "tr" (the default).
std::string request_lang(const http::Request& req);

// The first module the staff member may open: "/" (pos), "/online", "/kds", "/reports",
// "/settings", in this order; "/" when no right is held.
std::string home_path(const StaffSession& s);
std::string home_path(bool can_pos, bool can_online, bool can_kds, bool can_reports,
                      bool can_settings);

}  // namespace korvel::accounts
