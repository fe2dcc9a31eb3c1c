#pragma once
// The push of a business's kitchen display state to the cloud after a kitchen change.

#include "db/db.hpp"
#include "http/types.hpp"

namespace korvel::app {
struct AppState;
}

namespace korvel::sync {

// Starts the kitchen display push for the request's business in the background and returns at
// once; its outcome never reaches the caller. Safe from any worker thread.
void spawn_kds_push(const app::AppState& state, const http::Request& req, const db::Db& db);

}  // namespace korvel::sync
