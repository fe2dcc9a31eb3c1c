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

struct FirstMember {
    std::string name, role, pin;
    RoleRights rights;
};

std::optional<FirstMember> first_active_member(const db::Db& d) {
    try {
        auto conn = db::lock_conn(d);
        // Read for nearly every request: kept prepared.
        auto st = conn->prepare_cached(
            "SELECT name, role, can_pos, can_online, can_kds, can_reports, can_settings, pin "
            "FROM staff_members WHERE active = 1 ORDER BY id ASC LIMIT 1");
        if (!st.step()) return std::nullopt;
        FirstMember m;
        m.name = st.text(0);
        m.role = st.text(1);
        m.rights = {st.flag(2), st.flag(3), st.flag(4), st.flag(6), st.flag(5)};
        m.pin = st.optional_text(7).value_or("");
        return m;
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
    auto lang = req.cookie("korvel_lang");
    s.lang = (lang && (*lang == "en" || *lang == "tr")) ? *lang : "tr";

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
        if (first->pin.empty()) {
            s.staff_name = first->name;
            s.role = first->role;
            apply(s, first->rights);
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
