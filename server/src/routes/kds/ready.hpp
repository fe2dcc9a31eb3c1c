#pragma once
// What both kitchen "ready" routes (the kitchen display page and the LAN API) share.

#include <cstdint>

#include "db/db.hpp"

namespace korvel::app {
struct AppState;
}

namespace korvel::routes::kds {

// Moves the order from the kitchen to 'ready' and announces it: the object
// {"order_id","table_id","table_name","type":"kitchen_ready"} when the order changed, the plain
// "kitchen_ready" otherwise (not in the kitchen, no such order, a database failure). Never
// throws.
void mark_ready_and_announce(const app::AppState& state, const db::Db& db, std::int64_t order_id);

}  // namespace korvel::routes::kds
