#pragma once
// The sync worker: the long-lived cloud task that sends every syncing business's outbox to the
// cloud in batches, marks accepted rows synced (rows are never deleted), keeps the shared
// online flag, probes the cloud's health while there is nothing to send, and wakes early on
// the bus messages that announce new outbox work.
//
// It runs on the cloud runtime's single thread (sync/cloud_runtime.hpp); its network calls go
// to the runtime's blocking pool and its database statements run on its own thread, each
// under the business database's connection lock, never held across a network call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "accounts/store.hpp"
#include "app/events.hpp"
#include "app/state.hpp"
#include "db/db.hpp"
#include "db/outbox.hpp"
#include "sync/cloud_http.hpp"

namespace korvel::sync {

class CloudRuntime;

// The body of POST /v1/sync, byte for byte:
//   {"venue_id":..,"client_version":..,"events":[{"event_id":..,"event_type":..,
//    "payload":..,"created_at":..},...]}
// Texts are JSON strings as every writer here escapes them (records/json_write.hpp). A payload
// is inserted as stored (without surrounding white space) when it starts with "{" or "[", and
// is null otherwise.
std::string sync_batch_text(std::string_view slug, std::string_view client_version,
                            const std::vector<db::OutboxEvent>& events);

// KORVEL_CLIENT_VERSION when set to valid UTF-8 (an empty value stays empty), else "0.3.0".
std::string client_version_from_env();

// Where the configuration pull and the event stream and catch-up tasks join the worker. Each
// empty hook is skipped; until those tasks exist the worker runs without them.
struct SyncWorkerHooks {
    // After the start-up log line: start the cloud event stream.
    std::function<void()> start_event_stream;
    // At start-up, only when the cloud answered the health check: the pulls and catch-up of
    // the preferred business (KORVEL_VENUE_ID, else the newest syncing business).
    std::function<boost::asio::awaitable<void>(const accounts::SyncAccount&)> startup_pulls;
    // At the start of each run with at least one syncing business: whether periodic catch-ups
    // are due in this run.
    std::function<bool()> periodic_catch_up_due;
    // For each business of a run where catch-ups are due, before its outbox is read.
    std::function<void(const accounts::SyncAccount&, const db::Db&)> start_periodic_catch_up;
    // After a 2xx answer of a business's health probe, with its body (a newer cloud
    // configuration version starts a configuration pull); awaited before the run goes on.
    std::function<boost::asio::awaitable<void>(const accounts::SyncAccount&, const db::Db&,
                                               const std::string& body)>
        on_health_answer;
};

struct SyncWorkerSetup {
    std::shared_ptr<const app::AppState> state;  // cloud URL, accounts, registry, bus, flags
    std::string venue_id;                         // KORVEL_VENUE_ID: the preferred business
    std::string client_version = "0.3.0";
    CloudHttpClient client = cloud_http_client();
    // The clock of the probe timing (tests move it by hand).
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    SyncWorkerHooks hooks;
};

class SyncWorker : public std::enable_shared_from_this<SyncWorker> {
public:
    static constexpr std::int64_t kBatchLimit = 100;
    static constexpr int kInitialBackoff = 15;
    static constexpr int kMaxBackoff = 600;
    static constexpr int kMaxOfflineWait = 60;
    static constexpr int kOnlineWait = 300;
    static constexpr int kOfflineProbeEvery = 15;
    static constexpr int kOnlineProbeEvery = 300;

    // `blocking` runs the HTTP calls; the coroutines below run on the caller's executor.
    SyncWorker(SyncWorkerSetup setup, boost::asio::thread_pool& blocking);
    ~SyncWorker();

    // Start-up: log line, health check and online flag, start-up pulls, bus subscription.
    boost::asio::awaitable<void> start();
    // One run over every syncing business: push its unsynced rows, or probe when idle.
    boost::asio::awaitable<void> run_once();
    // Whether the last run left a backlog to drain: some business had a full batch accepted
    // and marked, so more rows may wait behind it.
    bool backlog_waiting() const { return !draining_.empty(); }
    // Runs again at once for the businesses whose full batch was accepted, until every outbox
    // is sent or a push fails (that business then keeps its back-off and waits for a normal
    // run). Bounded by the cloud's answers, not by the wait between runs.
    boost::asio::awaitable<void> drain_backlog();
    // Waits until the next run is due: the wait passes, a trigger message arrives or the bus
    // lagged; other messages leave the deadline as it was. False when the worker was asked to
    // stop.
    boost::asio::awaitable<bool> wait_for_run();
    // start(), a first run at once, then waits and runs until stop(). A run (or the start)
    // that throws is logged at error level and followed by a pause of the back-off; the loop
    // goes on.
    boost::asio::awaitable<void> loop();
    // Ends the waits and the loop; call on the worker's executor.
    void stop();

    // The wait before the next run: 300 s online, else min(back-off, 60) s.
    std::chrono::seconds next_wait() const;
    int backoff_seconds() const { return backoff_; }
    const std::string& sync_url() const { return sync_url_; }
    const std::string& health_url() const { return health_url_; }

private:
    struct WakeGate;
    void set_online(bool value);
    // True when the batch was accepted and marked in full.
    boost::asio::awaitable<bool> push(const accounts::SyncAccount& account, const db::Db& db,
                                      const std::vector<db::OutboxEvent>& events);
    // Reads and pushes one batch of a business; true when a full batch was accepted.
    boost::asio::awaitable<bool> push_outbox(const accounts::SyncAccount& account,
                                             const db::Db& db, bool probe_when_idle);
    std::optional<db::Db> open_business(const accounts::SyncAccount& account);
    boost::asio::awaitable<void> probe(const accounts::SyncAccount& account, const db::Db& db);
    boost::asio::awaitable<CloudResult> call(std::function<CloudResult()> request);
    boost::asio::awaitable<void> pause_after_failure();
    // Runs a step; true when it threw (logged at error level).
    boost::asio::awaitable<bool> guarded(boost::asio::awaitable<void> step);
    void ensure_timer(const boost::asio::any_io_executor& ex);
    void drop_subscription();

    SyncWorkerSetup setup_;
    boost::asio::thread_pool& blocking_;
    std::string base_;
    std::string sync_url_;
    std::string health_url_;
    int backoff_ = kInitialBackoff;
    std::chrono::steady_clock::time_point last_probe_{};
    std::shared_ptr<app::EventSubscription> sub_;
    std::shared_ptr<WakeGate> gate_;
    std::shared_ptr<boost::asio::steady_timer> timer_;
    bool stopping_ = false;
    std::vector<accounts::SyncAccount> draining_;
};

// The worker that start-up runs while the cloud is enabled: built over cloud_http_client()
// and spawned on the runtime, stopped when the runtime stops.
std::shared_ptr<SyncWorker> spawn_sync_worker(CloudRuntime& runtime,
                                              std::shared_ptr<const app::AppState> state,
                                              std::string venue_id);

}  // namespace korvel::sync
