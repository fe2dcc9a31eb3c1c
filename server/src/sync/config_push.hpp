#pragma once
// The push of one configuration section of a business to the cloud right after a settings
// change ("general", "payments", "tables", "staff", "menu" or "storefront"). A push the cloud
// does not accept becomes a "config_patch" outbox row, which the sync worker sends with its
// next batch; until then no configuration is pulled over the change.

#include <atomic>
#include <cstdint>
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

// Everything one push needs, captured when the settings change spawns it.
struct ConfigPush {
    std::string base;        // cloud base URL without trailing "/"
    std::string slug;
    std::string sync_token;  // trimmed
    std::string section;
    nlohmann::json data;     // the section as built at the change
    db::Db db;
    std::shared_ptr<std::atomic<bool>> online;
    app::EventSender events;
};

// Builds the named section of the request's business now, from `db`, and pushes it in the
// background; returns at once and its outcome never reaches the caller. Nothing is built, sent
// or queued without a signed-in business with a sync token, with the cloud off or not an http(s)
// URL, or when the section cannot be read from the database. Safe from any worker thread.
void spawn_config_push(const app::AppState& state, const http::Request& req, const db::Db& db,
                       std::string_view section);

// The push itself: PATCH {base}/v1/venues/{slug}/config with the section's ConfigPatch. On a
// 2xx answer sets the online flag ("sync_updated" when it was off) and stores the answer's
// integer "config_version"; on any failure queues the section as the database holds it now as
// a "config_patch" outbox row and sends "sync_updated". Blocks until the answer or the
// client's time-out: run it on a blocking thread.
void push_config_section(const CloudHttpClient& client, const ConfigPush& push);

}  // namespace korvel::sync
