// Handlers of sign-in, registration, staff PIN, branch switch and setup, registered by name
// for the route table.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "accounts/cookies.hpp"
#include "accounts/registry.hpp"
#include "accounts/setup.hpp"
#include "accounts/signin.hpp"
#include "accounts/staff.hpp"
#include "accounts/staff_pin.hpp"
#include "app/extract.hpp"
#include "app/handlers.hpp"
#include "app/state.hpp"
#include "records/requests.hpp"

namespace korvel::accounts {

namespace {

// The refusal while a member is locked out for this browser's address, in its language; the
// seconds are rounded up, so it never says 0.
std::string pin_locked_text(const std::string& lang, PinLockout::Clock::duration left) {
    const long long seconds = app::retry_seconds(left);
    if (lang == "en") return fmt::format("Too many wrong PINs. Try again in {} seconds.", seconds);
    return fmt::format("Çok fazla hatalı PIN. {} saniye sonra tekrar deneyin.", seconds);
}

}  // namespace

// POST /api/session/staff: chooses the browser's acting staff member. A member with a PIN
// needs it. Success: 200 {"home","ok","role"} and the protected cookies korvel_staff, then
// korvel_role, both bound to the session business. Every refusal is a 401 that leaves the
// browser's earlier choice alone: {"error": "Invalid password / PIN"}, or, while the member is
// locked out for this address after repeated wrong PINs, the lockout's own text.
http::Response set_active_staff(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto body = app::extract_json<records::SetStaffReq>(req);
    if (!body) return body.failure;

    db::Db d = request_db(*state, req);
    auto biz = session_business(state->accounts, req);
    const std::string slug = biz ? biz->slug : std::string();
    PinLockout::Clock::duration locked_for{};
    auto choice = check_staff_pin(d, body->name, body->pin, state->pin_lockout.get(), slug,
                                  req.peer, &locked_for);
    if (!choice) {
        nlohmann::json err = {{"error", "Invalid password / PIN"}};
        if (locked_for > PinLockout::Clock::duration::zero())
            err["error"] = pin_locked_text(request_lang(req), locked_for);
        return http::Response::json_text(
            err.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 401);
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
