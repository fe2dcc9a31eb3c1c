// Handlers of sign-in, registration, staff PIN, branch switch and setup, registered by name
// for the route table.
#include <nlohmann/json.hpp>

#include "accounts/cookies.hpp"
#include "accounts/registry.hpp"
#include "accounts/setup.hpp"
#include "accounts/signin.hpp"
#include "accounts/staff_pin.hpp"
#include "app/extract.hpp"
#include "app/handlers.hpp"
#include "app/state.hpp"
#include "records/requests.hpp"

namespace korvel::accounts {

// POST /api/session/staff: chooses the browser's acting staff member. A member with a PIN
// needs it. Success: 200 {"home","ok","role"} and the protected cookies korvel_staff, then
// korvel_role, both bound to the session business. Every refusal is the same 401, and leaves
// the browser's earlier choice alone; so is every PIN check of a member locked out after
// repeated wrong PINs.
http::Response set_active_staff(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto body = app::extract_json<records::SetStaffReq>(req);
    if (!body) return body.failure;

    db::Db d = request_db(*state, req);
    auto biz = session_business(state->accounts, req);
    const std::string slug = biz ? biz->slug : std::string();
    auto choice = check_staff_pin(d, body->name, body->pin, state->pin_lockout.get(), slug);
    if (!choice) {
        nlohmann::json err = {{"error", "Invalid password / PIN"}};
        return http::Response::json_text(err.dump(), 401);
    }
    nlohmann::json ok = {{"ok", true}, {"role", choice->role}, {"home", choice->home}};
    auto r = http::Response::json_text(
        ok.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    r.add_header("Set-Cookie", session_cookie("korvel_staff", choice->name, slug));
    r.add_header("Set-Cookie", session_cookie("korvel_role", choice->role, slug));
    return r;
}

}  // namespace korvel::accounts

namespace korvel::app {

void register_account_handlers(app::HandlerMap& map) {
    map["login_page"] = accounts::login_page;
    map["login_submit"] = accounts::login_submit;
    map["logout_submit"] = accounts::logout_submit;
    map["register_page"] = accounts::register_page;
    map["register_submit"] = accounts::register_submit;
    map["switch_branch_session"] = accounts::switch_branch_session;
    map["set_active_staff"] = accounts::set_active_staff;
    map["setup_page"] = accounts::setup_page;
    map["setup_complete"] = accounts::setup_complete;
    map["setup_skip"] = accounts::setup_skip;
}

}  // namespace korvel::app
