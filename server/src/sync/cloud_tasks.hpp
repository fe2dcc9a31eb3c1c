#pragma once
// The cloud tasks that the sync worker starts beside itself: the cloud event stream, the
// start-up pulls of the preferred business (configuration, storefront orders, event catch-up
// for a terminal without closed orders of its own) and the periodic event catch-ups.
//
// Everything here runs on the cloud runtime's single thread, network calls and page writes on
// its blocking pool; only the event stream has a thread of its own. A catch-up that throws is
// logged at error level and ends only itself.

#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "accounts/store.hpp"
#include "app/state.hpp"
#include "db/db.hpp"
#include "sync/cloud_http.hpp"
#include "sync/event_stream.hpp"
#include "sync/sync_worker.hpp"

namespace korvel::sync {

struct CloudTasksSetup {
    std::shared_ptr<const app::AppState> state;
    std::string venue_id;  // KORVEL_VENUE_ID: the preferred business
    CloudHttpClient client = cloud_http_client();
    boost::asio::any_io_executor executor;  // the cloud runtime's
    boost::asio::thread_pool* blocking = nullptr;
    // The clock of the catch-up schedule (tests move it by hand).
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    // The configuration pull of one business, blocking; the callers have checked that no
    // configuration change of that business waits to be sent. Skipped while empty.
    std::function<void(const accounts::SyncAccount&, const db::Db&)> pull_venue_config;
    // The event catch-up of one business (tests stand in for it); empty: the real one,
    // catch_up_cloud_events_task over `client` and `blocking`.
    std::function<boost::asio::awaitable<void>(const accounts::SyncAccount&, const db::Db&)>
        catch_up;
    EventStreamTimings stream_timings;
};

class CloudTasks : public std::enable_shared_from_this<CloudTasks> {
public:
    static constexpr std::chrono::seconds kCatchUpEvery{300};

    explicit CloudTasks(CloudTasksSetup setup);

    // The worker's hooks: start the stream, the start-up pulls, the periodic catch-ups. The
    // hooks hold this object.
    void install(SyncWorkerHooks& hooks);

    // Start-up pulls of the preferred business: its configuration when no change of its own
    // waits, its storefront orders, and an event catch-up when its database holds no closed
    // or refunded order made here.
    boost::asio::awaitable<void> startup_pulls(accounts::SyncAccount account);
    // Whether periodic catch-ups are due in this run (none yet, or 300 whole seconds since the
    // last; a clock that went back is not due). Marks them started when due.
    bool periodic_catch_up_due();
    // Queues the business's periodic catch-up, unless one of it is queued or running. One task
    // works the queue, business after business: periodic catch-ups never overlap one another,
    // and a business whose catch-up still runs never keeps the others from theirs.
    void start_periodic_catch_up(const accounts::SyncAccount& account, const db::Db& db);
    bool catch_up_pending(const std::string& slug) const { return pending_.count(slug) != 0; }

    // Ends the stream (joining its thread) and the catch-ups at their next step; call on the
    // runtime's thread.
    void stop();
    // The stream, once the worker started it (tests).
    std::shared_ptr<EventStream> stream() const { return stream_; }
    bool stopping() const { return stopping_; }

private:
    // One catch-up; whatever it throws is logged at error level and ends only that catch-up.
    boost::asio::awaitable<void> catch_up(accounts::SyncAccount account, db::Db db);
    boost::asio::awaitable<void> drain_catch_ups();

    CloudTasksSetup setup_;
    std::string base_;
    std::optional<std::chrono::steady_clock::time_point> last_catch_up_;
    std::deque<std::pair<accounts::SyncAccount, db::Db>> queue_;
    std::set<std::string> pending_;  // slugs queued or under way
    bool draining_ = false;
    std::shared_ptr<EventStream> stream_;
    std::unique_ptr<CloudStreamThread> stream_thread_;
    bool stopping_ = false;
};

// Whether the database holds a closed or refunded order made here (without a cloud event id);
// false when the count fails.
bool has_own_closed_orders(const db::Db& db);

}  // namespace korvel::sync
