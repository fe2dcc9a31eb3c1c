// The first-run setup wizard: GET /setup, POST /api/setup/complete, POST /api/setup/skip.
#include "accounts/setup.hpp"

#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "db/settings.hpp"
#include "db/setup.hpp"
#include "records/json_write.hpp"
#include "records/requests.hpp"

namespace korvel::accounts {

namespace {

// The name the wizard starts from: the signed-in business, else the venue's stored name.
std::string initial_venue_name(const app::AppState& state, const http::Request& req) {
    // With a session the name comes from the accounts record, so the business's own database need
    // not open for this field.
    if (auto biz = session_business(state.accounts, req)) return biz->name;
    try {
        // Both the open and the read can throw; either way the fixed name below lets the wizard
        // page still be shown.
        return db::load_settings(request_db(state, req)).venue_name;
    } catch (const db::DbError&) {
        return "Korvel";
    }
}

}  // namespace

http::Response setup_page(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    if (!staff_session(*state, req).can_settings) return http::Response::see_other("/");

    app::View v;
    v.set("page_title", "Korvel — Kurulum");
    v.set("venue_name", initial_venue_name(*state, req));
    return app::render_page("setup", v);
}

http::Response setup_complete(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    // The body is read before the right is checked, so a malformed body gets the extraction
    // failure even from a member without the settings right.
    auto body = app::extract_json<records::SetupWizardReq>(req);
    if (!body) return body.failure;
    if (!staff_session(*state, req).can_settings)
        return http::Response::json_text(R"({"ok":false})", 403);

    // Outside the try on purpose of scope: a database that cannot be opened leaves as an exception
    // for the HTTP layer, while a failure of the setup itself becomes the JSON answer below.
    db::Db d = request_db(*state, req);
    try {
        db::complete_setup(d, *body);
    } catch (const db::DbError& e) {
        nlohmann::json answer = {{"error", e.what()}, {"ok", false}};
        return http::Response::json_text(records::dump_compact(answer), 500);
    }
    // Sent only after the setup has succeeded, so listeners that reload on it find the new
    // settings. `events` may be null, and then nobody is told.
    if (state->events) state->events->send("settings_updated");
    return http::Response::json_text(R"({"ok":true})");
}

http::Response setup_skip(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    // Without the right nothing is marked, yet the answer is the same redirect, so the browser
    // cannot tell the two cases apart from it.
    if (staff_session(*state, req).can_settings) {
        try {
            // request_db is inside the try here, unlike in setup_complete, so a database that
            // cannot be opened does not stop the redirect either.
            db::mark_setup_completed(request_db(*state, req));
        } catch (const db::DbError&) {
            // Skipping must always lead on to the home page; at worst it offers the wizard
            // again.
        }
    }
    return http::Response::see_other("/");
}

}  // namespace korvel::accounts
