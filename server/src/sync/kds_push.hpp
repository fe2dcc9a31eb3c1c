#pragma once
// The push of a business's kitchen display state to the cloud after a kitchen change: the
// complete list of tickets in the kitchen, sent fire-and-forget (nothing logged, retried or
// queued; the next change sends the whole list again).

#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "http/types.hpp"
#include "sync/cloud_http.hpp"

namespace korvel::app {
struct AppState;
}

namespace korvel::sync {

// {"tickets":[...]}: every ticket in the kitchen, oldest update first, as the kitchen display
// writes them; nothing when the tickets cannot be read (an empty list would clear the cloud's
// kitchen screens while the orders are still being cooked).
std::optional<std::string> kds_sync_payload(const db::Db& db);

// POSTs kds_sync_payload to base + "/v1/venues/" + slug + "/kds/sync" with the business's
// sync token; the answer's body is drained, never kept. True only for a 2xx answer; false
// without a request when the slug or the token is blank or the tickets cannot be read. Blocks
// until the answer or the client's time-out: run it on a blocking thread.
bool push_kds_state(const CloudHttpClient& client, std::string_view base, std::string_view slug,
                    std::string_view sync_token, const db::Db& db);

// Starts the kitchen display push for the request's business in the background and returns at
// once; its outcome never reaches the caller. Nothing is started while the cloud is off, or
// without a signed-in business with a sync token. Safe from any worker thread.
void spawn_kds_push(const app::AppState& state, const http::Request& req, const db::Db& db);

}  // namespace korvel::sync
