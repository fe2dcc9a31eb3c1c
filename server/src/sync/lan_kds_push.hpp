#pragma once
// The kitchen display push for a business known by slug and sync token (the LAN kitchen
// display API, whose callers carry no session).

#include <optional>
#include <string>

#include "db/db.hpp"

namespace korvel::sync {

// Pushes the business's current kitchen tickets to the cloud in the background and returns at
// once; nothing is sent when the slug or the token is blank. `base_url` has no trailing "/".
// Its outcome never reaches the caller. The pushes of one business database coalesce: at most
// one is on the network and one waits (it reads the whole list when it is sent, so it carries
// every change made meanwhile); further calls only update the waiting one.
void spawn_lan_kds_push(const std::string& base_url, const std::string& slug,
                        const std::string& sync_token, const db::Db& db);

}  // namespace korvel::sync
