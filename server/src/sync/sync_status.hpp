#pragma once
// The sync badge of the pages and GET /api/sync-status: whether the request's business is
// linked to the cloud, whether the cloud is reachable, and how many outbox rows still wait.

#include <cstdint>
#include <string>

#include "http/types.hpp"

namespace korvel::app {
struct AppState;
}

namespace korvel::sync {

struct SyncBadge {
    bool configured = false;  // cloud enabled and the session business has a non-blank token
    bool online = false;      // the shared online flag, only when configured
    std::int64_t pending = 0; // unsynced outbox rows of the request's database; 0 on error
};

SyncBadge sync_badge(const app::AppState& state, const http::Request& req);

// {"configured":..,"online":..,"pending":..}
std::string sync_badge_json(const SyncBadge& badge);

// The handler of GET /api/sync-status: always 200 with sync_badge_json.
http::Response sync_status(http::Request& req);

}  // namespace korvel::sync
