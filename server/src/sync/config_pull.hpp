#pragma once
// The pulls of a business's venue configuration from the cloud: the sync worker's pull (at
// start-up, and when a health probe reports a newer version), which applies a newer
// configuration or seeds an empty cloud with the local sections, and the sign-in's pull of
// what changed since the local version.
//
// Both block on the network and run the apply synchronously: call them from a blocking thread
// (the coroutine hook below does that for the sync worker).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "accounts/store.hpp"
#include "app/events.hpp"
#include "db/db.hpp"
#include "sync/cloud_http.hpp"

namespace korvel::app {
struct AppState;
}

namespace korvel::sync {

// GET {base}/v1/venues/{slug}/config with the sync token as given. A cloud version above the
// local one is applied ("Applied cloud venue_config v{} for {}" at info, then "config_updated"
// on the bus); a configuration that fails to apply is logged at warning level and its version
// stored all the same, so it is not tried again until the cloud moves on. A version above the
// local one without a configuration is stored. A cloud at version 0 is seeded with every
// section it does not hold, by one PATCH each; the last positive version answered is stored.
// A failed request or an answer that is not JSON changes nothing. A newer configuration is
// never applied over a local change: while a push of the business is queued or on the network
// the pull is made again once the pushes are done, and the apply gives up when the stored
// version is no longer below the cloud's by the time it holds the connection.
//
// The answer may be as large as kConfigAnswerLimit. A larger one is passed over with a
// warning; when the pull was made for an `announced` version (a health probe's), that version
// is remembered and the health probes do not fetch it again until the cloud announces a newer
// one.
void pull_venue_config(const CloudHttpClient& client, const db::Db& db, const std::string& base,
                       const std::string& slug, const std::string& sync_token,
                       const app::EventSender& events,
                       std::optional<std::int64_t> announced = std::nullopt);

// The sign-in's pull: GET {base}/v1/venues/{slug}/config?since_version={local version} with
// the trimmed token. Applies the answer's configuration when it is not "up_to_date" and its
// version is above the local one, by the same rule as pull_venue_config (while a push waits,
// the worker's pull is made after it instead). Returns whether a configuration was applied; a
// version is stored only by that apply. Sends nothing on the bus.
bool pull_config_since_local(const CloudHttpClient& client, const db::Db& db,
                             const std::string& base, const std::string& slug,
                             const std::string& trimmed_token);

// The sync worker's health hook (sync/sync_worker.hpp): after a 2xx health probe, the pull
// when the answer's integer "config_version" is above the local one, the business's token is
// not blank and no local change waits. The pull runs on `blocking`. (The start-up pull is one
// of the cloud tasks' start-up pulls, sync/cloud_tasks.hpp.)
using HealthPull = std::function<boost::asio::awaitable<void>(
    const accounts::SyncAccount&, const db::Db&, const std::string&)>;
HealthPull health_config_pull(std::shared_ptr<const app::AppState> state, CloudHttpClient client,
                              boost::asio::thread_pool& blocking);

}  // namespace korvel::sync
