#pragma once
// The push of one configuration section of a business to the cloud right after a settings
// change ("general", "payments", "tables", "staff", "menu" or "storefront"). A push the cloud
// does not accept becomes a "config_patch" outbox row, which the sync worker sends with its
// next batch; until then no configuration is pulled over the change.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "db/db.hpp"
#include "http/types.hpp"
#include "sync/cloud_http.hpp"

namespace korvel::app {
struct AppState;
}

namespace korvel::sync {

// Everything one push needs, captured when the settings change spawns it. The section itself
// is read from `db` when the push is sent.
struct ConfigPush {
    std::string base;        // cloud base URL without trailing "/"
    std::string slug;
    std::string sync_token;  // trimmed
    std::string section;
    db::Db db;
    std::shared_ptr<std::atomic<bool>> online;
    app::EventSender events;
};

// Queues a push of the named section of the request's business and returns at once; its
// outcome never reaches the caller. The pushes of one business database go out one after
// another, in the order they were made, each with its section as the database holds it when it
// is sent, so the last one the cloud takes holds the newest state and its answer's version is
// the one stored. A push of a section that already waits in the queue is folded into the
// waiting one. Nothing is queued without a signed-in business with a sync token, or with the
// cloud off or not an http(s) URL. Safe from any worker thread.
void spawn_config_push(const app::AppState& state, const http::Request& req, const db::Db& db,
                       std::string_view section);

// Whether a push of the business's configuration is queued or on the network. When one is,
// `then` is kept (in place of one kept before) and run on the push threads once the last of
// them has finished: a pull answered meanwhile may hold the cloud's copy from before the
// change, so it is put off and made again after. False (and `then` dropped) when none is.
bool defer_until_pushes_done(const db::Db& db, std::function<void()> then);

// Changes marked here and not yet taken by the cloud (db/config_marks.hpp) go before any
// configuration is applied: queues a push of every marked section of the business and keeps
// `then` (when given) to run once the pushes are done, as defer_until_pushes_done does. True
// when marks wait (also when no push could be queued: a queued "config_patch" row goes first,
// with the worker's batch), false when there are none.
bool push_marked_sections_first(const db::Db& db, const std::string& base,
                                const std::string& slug, const std::string& token,
                                const app::EventSender& events, std::function<void()> then);

// Whether a push of the business's configuration is queued or on the network.
bool config_pushes_under_way(const db::Db& db);

// The push itself: PATCH {base}/v1/venues/{slug}/config with the section's ConfigPatch as the
// database holds it now. On a 2xx answer sets the online flag ("sync_updated" when it was off)
// and stores the answer's integer "config_version"; the section's marks read before it was
// built are cleared. On any failure, and without a request
// while an earlier change of the business still waits in the outbox (so that the cloud takes
// the two in order), the section is queued as a "config_patch" outbox row; a queued row sends
// "config_patch" (the sync worker sends it at once) and then "sync_updated". A section that
// cannot be read is neither sent nor queued, with a warning. Blocks until the answer or the
// client's time-out: run it on a blocking thread.
void push_config_section(const CloudHttpClient& client, const ConfigPush& push);

}  // namespace korvel::sync
