#pragma once
// The push of one configuration section (e.g. "storefront") of a business to the cloud after
// a local change.

#include <string_view>

#include "db/db.hpp"
#include "http/types.hpp"

namespace korvel::app {
struct AppState;
}

namespace korvel::sync {

// Pushes the named section of the request's business in the background and returns at once;
// its outcome never reaches the caller. Safe from any worker thread.
void spawn_config_push(const app::AppState& state, const http::Request& req, const db::Db& db,
                       std::string_view section);

}  // namespace korvel::sync
