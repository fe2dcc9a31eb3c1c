/*
 * Marks an order ready in the database, then sends one event to the listeners. The message starts
 * as the plain text and becomes the JSON object only once the database has returned the order's
 * table, so a failure midway still leaves something valid to send.
 */
#include "routes/kds/ready.hpp"

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "db/kitchen.hpp"
#include "records/json_write.hpp"

namespace korvel::routes::kds {

void mark_ready_and_announce(const app::AppState& state, const db::Db& db,
                             std::int64_t order_id) {
    std::string message = "kitchen_ready";
    try {
        if (auto table = db::mark_order_ready(db, order_id)) {
            nlohmann::json event = {{"order_id", order_id},
                                    {"table_id", table->first},
                                    {"table_name", table->second},
                                    {"type", "kitchen_ready"}};
            message = records::dump_compact(event);
        }
    } catch (const db::DbError&) {
        // The displays still refresh on the plain message.
    }
    // Sent after the write, so a display that reloads on the message finds the new status; without
    // an event bus nothing is announced.
    if (state.events) state.events->send(std::move(message));
}

}  // namespace korvel::routes::kds
