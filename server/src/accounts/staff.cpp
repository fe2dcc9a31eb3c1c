#include "accounts/staff.hpp"

#include "accounts/cookies.hpp"
#include "accounts/registry.hpp"
#include "app/state.hpp"
#include "db/reference.hpp"
#include "db/settings.hpp"

namespace korvel::accounts {

namespace {

// A staff cookie counts only in the business it was chosen in.
std::optional<std::string> verified_cookie(const http::Request& req, const char* name,
                                           const std::string& business) {
    auto raw = req.cookie(name);
    if (!raw) return std::nullopt;
    auto v = verify_cookie_value(name, *raw, business);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

// A failed read acts as if there were no member.
std::optional<db::StaffMember> first_active_member(const db::Db& d) {
    try {
        return db::first_active_staff(d);
    } catch (const db::DbError&) {
        return std::nullopt;
    }
}

void apply(StaffSession& s, const RoleRights& r) {
    s.can_pos = r.can_pos;
    s.can_online = r.can_online;
    s.can_kds = r.can_kds;
    s.can_settings = r.can_settings;
    s.can_reports = r.can_reports;
}

}  // namespace

RoleRights preset_rights(const std::string& role) {
    if (role == "Manager") return {true, true, true, true, true};
    if (role == "Kitchen") return {false, false, true, false, false};
    if (role == "Waiter") return {true, true, true, false, false};
    return {true, true, true, false, true};
}

std::string request_lang(const http::Request& req) {
    auto lang = req.cookie("korvel_lang");
    return lang && *lang == "en" ? "en" : "tr";
}

StaffSession staff_session(const app::AppState& state, const http::Request& req) {
    StaffSession s;
    auto biz = session_business(state.accounts, req);
    if (biz) {
        s.business_slug = biz->slug;
        s.branches = std::move(biz->branches);
    }
    auto role_cookie = verified_cookie(req, "korvel_role", s.business_slug);
    auto staff_cookie = verified_cookie(req, "korvel_staff", s.business_slug);
    s.role = role_cookie.value_or("Cashier");
    s.staff_name = staff_cookie.value_or("Cashier");
    apply(s, preset_rights(s.role));
    s.lang = request_lang(req);

    db::Db d = request_db(state, req);

    // Only a member chosen through the PIN dialog (a verified cookie) is looked up by name: the
    // default name "Cashier" must not pick up a member of that name without its PIN.
    std::optional<db::StaffPermissions> perms;
    if (staff_cookie) perms = db::staff_permissions_by_name(d, s.staff_name);
    if (perms) {
        s.role = perms->role;
        apply(s, {perms->can_pos, perms->can_online, perms->can_kds, perms->can_settings,
                  perms->can_reports});
    } else if (auto first = first_active_member(d)) {
        if (!first->has_pin) {
            s.staff_name = first->name;
            s.role = first->role;
            apply(s, {first->can_pos, first->can_online, first->can_kds, first->can_settings,
                      first->can_reports});
        } else {
            // Acting as a member with a PIN takes that PIN.
            s.staff_name.clear();
            s.role.clear();
            apply(s, {false, false, false, false, false});
        }
    }

    try {
        auto settings = db::load_settings(d);
        s.kds_enabled = settings.kds_enabled;
        s.cash_register_enabled = settings.cash_register_enabled;
    } catch (const db::DbError&) {
        s.kds_enabled = true;
        s.cash_register_enabled = true;
    }
    return s;
}

}  // namespace korvel::accounts
