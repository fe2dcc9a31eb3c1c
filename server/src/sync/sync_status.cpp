/*
 * Builds the badge afresh for each request: sync_badge combines the session's business, the shared
 * online flag and the outbox count, and sync_badge_json turns the result into the body sync_status
 * answers with.
 */
#include "sync/sync_status.hpp"

#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/outbox.hpp"
#include "util/trim.hpp"

namespace korvel::sync {

SyncBadge sync_badge(const app::AppState& state, const http::Request& req) {
    SyncBadge b;
    if (state.sync.enabled) {
        auto business = accounts::session_business(state.accounts, req);
        b.configured = business && !util::trim(business->sync_token).empty();
    }
    // The flag is shared by the whole process, so a business without a token reads offline even
    // while it is set.
    b.online = b.configured && state.sync.is_online();
    try {
        // Counted whether or not the business is configured; `conn` holds the connection's lock
        // until the try block ends.
        db::Db db = accounts::request_db(state, req);
        auto conn = db::lock_conn(db);
        b.pending = db::count_unsynced_events(*conn);
    } catch (const std::exception&) {
        b.pending = 0;  // the badge shows no count rather than failing the page
    }
    return b;
}

std::string sync_badge_json(const SyncBadge& badge) {
    nlohmann::ordered_json j;
    j["configured"] = badge.configured;
    j["online"] = badge.online;
    j["pending"] = badge.pending;
    return j.dump();
}

http::Response sync_status(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    return http::Response::json_text(sync_badge_json(sync_badge(*state, req)));
}

}  // namespace korvel::sync
