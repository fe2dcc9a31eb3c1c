// The business session of a request and the database it works on.
#include "accounts/cookies.hpp"
#include "accounts/registry.hpp"
#include "app/state.hpp"

namespace korvel::accounts {

namespace fs = std::filesystem;

// The slug is looked up anew on each call, so a business that is no longer active loses its
// session although its cookie still verifies.
std::optional<Business> session_business(const AccountsDb& accounts, const http::Request& req) {
    auto raw = req.cookie("korvel_biz");
    if (!raw) return std::nullopt;
    auto slug = verify_cookie_value("korvel_biz", *raw);
    if (!slug || slug->empty()) return std::nullopt;
    return active_business_by_slug(accounts, *slug);
}

db::Db request_db(const app::AppState& state, const http::Request& req) {
    auto biz = session_business(state.accounts, req);
    // Only the absence of a session leads to the default database; a failed open below is
    // rethrown, so one business's sales cannot land in another database.
    if (!biz) return state.db;
    try {
        return open_business_db(state.business_dbs, state.data_dir, biz->slug, biz->db_path);
    } catch (const db::DbError& e) {
        log_open_failure(biz->slug, e);
        throw;
    }
}

db::Db business_db_for_slug(const AccountsDb& accounts, const BusinessDbRegistry& registry,
                            const fs::path& data_dir, const std::string& slug,
                            const db::Db& default_db) {
    auto biz = active_business_by_slug(accounts, slug);
    // An unknown or inactive slug counts as no business and gets the caller's default without an
    // error.
    if (!biz) return default_db;
    try {
        return open_business_db(registry, data_dir, biz->slug, biz->db_path);
    } catch (const db::DbError& e) {
        log_open_failure(biz->slug, e);
        throw;
    }
}

// Three steps: the session business, then the first sync account, then the default database. Only
// the first step throws when its open fails, because there the browser has named its business.
LanKdsTarget lan_kds_db(const app::AppState& state, const http::Request& req) {
    if (auto biz = session_business(state.accounts, req)) {
        try {
            db::Db d = open_business_db(state.business_dbs, state.data_dir, biz->slug,
                                        biz->db_path);
            return {d, std::make_pair(biz->slug, biz->sync_token)};
        } catch (const db::DbError& e) {
            log_open_failure(biz->slug, e);
            throw;
        }
    }
    auto accounts = sync_accounts(state.accounts);
    if (!accounts.empty()) {
        // Only the front entry is tried. When it is not active or cannot be opened, later accounts
        // are not considered.
        if (auto biz = active_business_by_slug(state.accounts, accounts.front().first)) {
            try {
                db::Db d = open_business_db(state.business_dbs, state.data_dir, biz->slug,
                                            biz->db_path);
                return {d, accounts.front()};
            } catch (const db::DbError& e) {
                // Logged but not rethrown: control falls out to the default database, returned
                // without identity so that its data is not tied to this business's slug and token.
                log_open_failure(biz->slug, e);
            }
        }
    }
    return {state.db, std::nullopt};
}

}  // namespace korvel::accounts
