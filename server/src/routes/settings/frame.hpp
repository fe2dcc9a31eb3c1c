#pragma once
// What the settings form handlers share: the rights check, the two refusals, and statements
// whose failure is dropped (every form answers its redirect and the page shows what is stored).

#include <string_view>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/db.hpp"
#include "http/types.hpp"
#include "sync/config_push.hpp"

namespace korvel::routes::settings {

// 403 with the plain body "Manager access required" and no content type.
http::Response manager_required();

// 303 back to `location` (a settings address, maybe with a "#fragment") carrying in `err` why
// the form stored nothing or what it changed of what was typed, in the page's language: `tr`
// on a Turkish page, `en` on an English one (the korvel_lang cookie). The tab shows it as its
// notice.
http::Response back_with_reason(const http::Request& req, std::string_view location,
                                std::string_view tr, std::string_view en);

// Whether the request's staff member holds the settings right.
bool can_settings(const app::AppState& state, const http::Request& req);

// Runs `work` and drops a database error it throws; true when it ran to the end.
template <class F>
bool quietly(F&& work) {
    try {
        work();
        return true;
    } catch (const db::DbError&) {
        return false;
    }
}

// One statement under the connection lock; a database error is dropped. True on success.
template <class... A>
bool execute_quietly(const db::Db& db, std::string_view sql, const A&... args) {
    return quietly([&] { db::lock_conn(db)->execute(sql, args...); });
}

}  // namespace korvel::routes::settings
