#pragma once
// The cloud event stream: one long-lived GET /v1/venues/{slug}/stream for the preferred
// syncing business, whose body is never parsed. Each piece of it as the transport delivers it
// is searched for the keywords "storefront_order" (a storefront pull) and "config_updated" /
// "config_version" (a configuration pull unless a change of the venue's own still waits).
// The connection runs without a total time-out and with TCP keep-alive, so a quiet stream stays
// open for as long as the cloud keeps it, while a connection that died silently is noticed and
// opened again.
//
// The stream runs on a thread of its own (CloudStreamThread), and so do the pulls it starts,
// inline: at most one pull started here runs at a time and the stream is not read meanwhile.
// A reaction or connection attempt that throws is logged at error level and the loop goes on.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "accounts/store.hpp"
#include "app/state.hpp"
#include "db/db.hpp"
#include "sync/cloud_http.hpp"

namespace korvel::sync {

// The waits of the connection loop (tests shorten them).
struct EventStreamTimings {
    std::chrono::milliseconds no_business{std::chrono::seconds(10)};
    std::chrono::milliseconds blank_token{std::chrono::seconds(15)};
    std::chrono::milliseconds reconnect{std::chrono::seconds(10)};
};

// What one piece of the stream asks for. The tests are plain, case-sensitive substring tests
// on the piece's bytes: the keywords are ASCII and an invalid UTF-8 sequence never swallows an
// ASCII byte, so this equals testing the piece decoded with U+FFFD replacements.
struct StreamTriggers {
    bool storefront = false;
    bool config = false;
};
StreamTriggers stream_triggers(std::string_view piece);

struct EventStreamSetup {
    std::shared_ptr<const app::AppState> state;
    std::string venue_id;               // ranks the businesses (preferred_sync_account)
    CloudHttpClient pulls = cloud_http_client();  // the shared client, for the pulls
    EventStreamTimings timings;
    // The configuration pull (blocking); skipped while empty.
    std::function<void(const accounts::SyncAccount&, const db::Db&)> pull_venue_config;
};

class EventStream {
public:
    // Builds the stream's own client (6 s to connect, no total time-out, TCP keep-alive); a
    // client that cannot be built ends the process, as the shared one does.
    explicit EventStream(EventStreamSetup setup);

    // The connection loop on the calling thread, until `cancel` fires: choose the business,
    // connect, react to what arrives, wait, again. Give it a CloudStreamThread.
    void run(const CloudCancel& cancel);

    // Connection attempts made so far (tests).
    int attempts() const { return attempts_.load(); }

private:
    // One connection: open, read and react until the body ends or fails.
    void stream_once(const accounts::SyncAccount& account, const CloudCancel& cancel);
    void react(const accounts::SyncAccount& account, StreamTriggers t);

    EventStreamSetup setup_;
    CloudHttpClient client_;
    std::string base_;
    std::atomic<int> attempts_{0};
};

}  // namespace korvel::sync
