#include "sync/cloud_tasks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "accounts/registry.hpp"
#include "db/config_sync.hpp"
#include "sync/cloud_runtime.hpp"
#include "sync/event_catch_up.hpp"
#include "sync/storefront_pull.hpp"
#include "util/log.hpp"
#include "util/trim.hpp"

namespace korvel::sync {

namespace asio = boost::asio;

bool has_own_closed_orders(const db::Db& db) {
    try {
        auto conn = db::lock_conn(db);
        // The first such order answers; counting them all would walk the whole history.
        return conn->query_int64(
                   "SELECT EXISTS (SELECT 1 FROM orders WHERE status IN ('closed', 'refunded') AND "
                   "cloud_event_id IS NULL)") == 1;
    } catch (const db::DbError&) {
        return false;
    }
}

CloudTasks::CloudTasks(CloudTasksSetup setup)
    : setup_(std::move(setup)), base_(cloud_base(setup_.state->cloud_api_url)) {}

void CloudTasks::install(SyncWorkerHooks& hooks) {
    auto self = shared_from_this();
    hooks.start_event_stream = [self] {
        if (self->stopping_ || self->stream_) return;
        EventStreamSetup s;
        s.state = self->setup_.state;
        s.venue_id = self->setup_.venue_id;
        s.pulls = self->setup_.client;
        s.timings = self->setup_.stream_timings;
        s.pull_venue_config = self->setup_.pull_venue_config;
        self->stream_ = std::make_shared<EventStream>(std::move(s));
        self->stream_thread_ = std::make_unique<CloudStreamThread>(
            [stream = self->stream_](const CloudCancel& cancel) { stream->run(cancel); });
    };
    hooks.startup_pulls = [self](const accounts::SyncAccount& account) {
        return self->startup_pulls(account);
    };
    hooks.periodic_catch_up_due = [self] { return self->periodic_catch_up_due(); };
    hooks.start_periodic_catch_up = [self](const accounts::SyncAccount& account,
                                           const db::Db& db) {
        self->start_periodic_catch_up(account, db);
    };
}

asio::awaitable<void> CloudTasks::startup_pulls(accounts::SyncAccount account) {
    auto self = shared_from_this();
    if (util::trim(account.second).empty()) co_return;
    const app::AppState& st = *setup_.state;
    db::Db db;
    try {
        db = accounts::business_db_for_slug(st.accounts, st.business_dbs, st.data_dir,
                                            account.first, st.db);
    } catch (const db::DbError&) {
        co_return;  // logged by the registry
    }
    // A change of the venue's own that still waits to be sent would be undone by the pull.
    // (The lambdas are named before they are awaited: GCC 12 destroys temporaries of a
    // co_await expression twice.)
    if (setup_.pull_venue_config && !db::count_pending_config_patches(db)) {
        auto config = [self, account, db] {
            self->setup_.pull_venue_config(account, db);
            return true;
        };
        co_await run_blocking(*setup_.blocking, std::move(config));
    }
    auto storefront = [self, account, db] {
        return pull_storefront_orders(self->setup_.client, self->base_, account.first,
                                      account.second, db, self->setup_.state->events);
    };
    co_await run_blocking(*setup_.blocking, std::move(storefront));
    // A terminal that has sold nothing itself (a new or replaced one) fills in the others'
    // sales at once; one with sales of its own waits for the periodic catch-up.
    if (!has_own_closed_orders(db))
        asio::co_spawn(setup_.executor, catch_up(account, db), asio::detached);
}

bool CloudTasks::periodic_catch_up_due() {
    const auto now = setup_.now();
    if (last_catch_up_) {
        if (now < *last_catch_up_) return false;
        if (now - *last_catch_up_ < kCatchUpEvery) return false;
    }
    last_catch_up_ = now;
    return true;
}

void CloudTasks::start_periodic_catch_up(const accounts::SyncAccount& account, const db::Db& db) {
    if (stopping_ || pending_.count(account.first)) return;
    pending_.insert(account.first);
    queue_.emplace_back(account, db);
    if (draining_) return;
    draining_ = true;
    asio::co_spawn(setup_.executor, drain_catch_ups(), asio::detached);
}

asio::awaitable<void> CloudTasks::drain_catch_ups() {
    auto self = shared_from_this();
    while (!queue_.empty() && !stopping_) {
        auto [account, db] = std::move(queue_.front());
        queue_.pop_front();
        co_await catch_up(account, db);
        pending_.erase(account.first);
    }
    draining_ = false;
}

asio::awaitable<void> CloudTasks::catch_up(accounts::SyncAccount account, db::Db db) {
    auto self = shared_from_this();
    // A throw must not end the catch-ups for good: the queue would stay marked as draining and
    // the business as pending, and a detached task ends without a word.
    std::string error = "unknown error";
    try {
        if (setup_.catch_up) {
            co_await setup_.catch_up(account, db);
        } else {
            std::function<bool()> stopping = [self] { return self->stopping_; };
            co_await catch_up_cloud_events_task(setup_.client, base_, account.first,
                                                account.second, db, setup_.state->events,
                                                *setup_.blocking, std::move(stopping));
        }
        co_return;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
    }
    util::logger(util::kLogSync)->error("Event catch-up of {} failed: {}", account.first, error);
}

void CloudTasks::stop() {
    stopping_ = true;
    if (stream_thread_) stream_thread_->stop();
}

}  // namespace korvel::sync
