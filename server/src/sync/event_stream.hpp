#pragma once
// The cloud event stream: one long-lived GET /v1/venues/{slug}/stream for the preferred
// syncing business, whose body is never parsed. Each piece of it as the transport delivers it
// is searched for the keywords "storefront_order" (a storefront pull) and "config_updated" /
// "config_version" (a configuration pull unless a change of the venue's own still waits).
// The connection runs without a total time-out and with TCP keep-alive, so a quiet stream stays
// open for as long as the cloud keeps it, while a connection that died silently is noticed and
// opened again.
//
// The stream runs on the cloud runtime; its request, and the pulls it starts, run on one
// thread of the runtime's blocking pool while the stream is open, so at most one pull started
// here runs at a time and the stream is not read meanwhile.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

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
    boost::asio::thread_pool* blocking = nullptr;
    EventStreamTimings timings;
    // The configuration pull (blocking); skipped while empty.
    std::function<void(const accounts::SyncAccount&, const db::Db&)> pull_venue_config;
};

class EventStream : public std::enable_shared_from_this<EventStream> {
public:
    explicit EventStream(EventStreamSetup setup);

    // The connection loop; returns only after stop().
    boost::asio::awaitable<void> run();
    // Ends the loop: cancels an open stream and the current wait. Any thread.
    void stop();

    // Connection attempts made so far (tests).
    int attempts() const { return attempts_.load(); }

private:
    // One connection: open, read and react until the body ends or fails. Blocking.
    void stream_once(const accounts::SyncAccount& account);
    void react(const accounts::SyncAccount& account, StreamTriggers t);

    EventStreamSetup setup_;
    std::string base_;
    std::atomic<int> attempts_{0};
    std::atomic<bool> stopping_{false};
    std::shared_ptr<boost::asio::steady_timer> timer_;
};

}  // namespace korvel::sync
