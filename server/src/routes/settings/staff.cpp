// The staff tab's forms: add with the rights preset of the role, change the role, set role and
// rights explicitly, deactivate. PINs are stored trimmed; a blank PIN keeps the stored one.
#include <optional>
#include <string>

#include "db/reference.hpp"
#include "records/forms.hpp"
#include "routes/settings/frame.hpp"
#include "routes/settings/handlers.hpp"
#include "util/strings.hpp"
#include "util/trim.hpp"
#include "util/turkish_text.hpp"

namespace korvel::routes::settings {

namespace {

const char* const kStaffTab = "/settings?tab=staff";

// The PIN switch and every request's staff context find a member by name, so a second active
// member of a name (in any case, the Turkish way: "AYŞE", "ayşe") would take the first one's
// place. A failed read lets the member in, as any other failed statement of these forms would.
bool active_name_taken(const db::Db& db, const std::string& name) {
    const std::string folded = util::turkish_fold(name);
    try {
        for (const db::StaffMember& m : db::list_active_staff(db))
            if (util::turkish_fold(util::trim(m.name)) == folded) return true;
    } catch (const db::DbError&) {
    }
    return false;
}

struct Rights {
    bool pos, online, kds, reports, settings;
};

// Decided by the trimmed role byte for byte: a role in lower case gets the "other" preset.
Rights role_preset(std::string_view role) {
    if (role == "Manager") return {true, true, true, true, true};
    if (role == "Waiter") return {true, true, true, false, false};
    if (role == "Kitchen") return {false, false, true, false, false};
    return {true, true, true, true, false};
}

// Every staff form ends here, after its write (a failed one included: emptying is harmless).
http::Response staff_done(const app::AppState& state, const http::Request& req, const db::Db& db) {
    db::invalidate_staff_cache(db);
    sync::spawn_config_push(state, req, db, "staff");
    return http::Response::see_other(kStaffTab);
}

// The role-or-rights statement and then, when a non-blank PIN came, the PIN, in one hold of
// the lock; a failed first statement skips the PIN.
template <class F>
void update_member(const db::Db& db, std::int64_t staff_id, const std::optional<std::string>& pin,
                   F&& first) {
    quietly([&] {
        auto c = db::lock_conn(db);
        first(*c);
        const std::string p = util::trimmed(pin.value_or(""));
        if (!p.empty()) c->execute("UPDATE staff_members SET pin = ?1 WHERE id = ?2", p, staff_id);
    });
}

}  // namespace

http::Response staff_add(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = settings_form<records::StaffAddForm>(req, kStaffTab);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();
    const std::string name = util::trimmed(form->name);
    const std::string role = util::trimmed(form->role);
    if (auto why = name_refusal(name, {"Personel adı", "The staff name"}))
        return back_with_reason(req, kStaffTab, *why);
    if (role.empty()) return http::Response::see_other(kStaffTab);
    const Rights r = role_preset(role);
    db::Db db = accounts::request_db(*state, req);
    if (active_name_taken(db, name))
        return http::Response::see_other(
            std::string(kStaffTab) + "&err=" +
            util::percent_encode("Bu adla aktif bir personel zaten var: " + name +
                                 ". PIN ile geçişte karışmamaları için başka bir ad yazın."));
    execute_quietly(db,
                    "INSERT INTO staff_members (name, role, pin, can_pos, can_online, can_kds, "
                    "can_reports, can_settings) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                    name, role, util::trimmed(form->pin.value_or("")), r.pos, r.online, r.kds,
                    r.reports, r.settings);
    return staff_done(*state, req, db);
}

http::Response staff_update_role(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto staff_id = app::extract_path_i64(req, "staff_id");
    if (!staff_id) return staff_id.failure;
    auto form = app::extract_form<records::StaffRoleForm>(req);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();
    const std::string role = util::trimmed(form->role);
    if (role.empty()) return http::Response::see_other(kStaffTab);
    db::Db db = accounts::request_db(*state, req);
    update_member(db, *staff_id, form->pin, [&](db::Connection& c) {
        c.execute("UPDATE staff_members SET role = ?1 WHERE id = ?2", role, *staff_id);
    });
    return staff_done(*state, req, db);
}

http::Response staff_update_permissions(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto staff_id = app::extract_path_i64(req, "staff_id");
    if (!staff_id) return staff_id.failure;
    auto form = app::extract_form<records::StaffPermissionsForm>(req);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();
    std::string role = util::trimmed(form->role);
    if (role.empty()) role = "Cashier";
    db::Db db = accounts::request_db(*state, req);
    // The posted boxes are the rights: present (whatever its text) is 1, absent 0.
    update_member(db, *staff_id, form->pin, [&](db::Connection& c) {
        c.execute("UPDATE staff_members SET role = ?1, can_pos = ?2, can_online = ?3, can_kds = ?4, "
                  "can_reports = ?5, can_settings = ?6 WHERE id = ?7",
                  role, form->can_pos.has_value(), form->can_online.has_value(),
                  form->can_kds.has_value(), form->can_reports.has_value(),
                  form->can_settings.has_value(), *staff_id);
    });
    return staff_done(*state, req, db);
}

http::Response staff_delete(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto staff_id = app::extract_path_i64(req, "staff_id");
    if (!staff_id) return staff_id.failure;
    if (!can_settings(*state, req)) return manager_required();
    db::Db db = accounts::request_db(*state, req);
    execute_quietly(db, "UPDATE staff_members SET active = 0 WHERE id = ?1", *staff_id);
    return staff_done(*state, req, db);
}

}  // namespace korvel::routes::settings
