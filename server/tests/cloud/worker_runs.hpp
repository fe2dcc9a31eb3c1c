#pragma once
// The sync worker driven run by run on the test's own io_context, over the server of a
// CloudVenue, with a hand-moved clock for the probe timing.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cloud/cloud_venue.hpp"
#include "sync/cloud_tasks.hpp"
#include "sync/config_pull.hpp"
#include "sync/sync_worker.hpp"

namespace korvel::testing {

class SyncWorkerRuns : public CloudVenue {
protected:
    boost::asio::io_context ioc;
    boost::asio::thread_pool pool{2};
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
    std::shared_ptr<sync::SyncWorker> worker;
    std::shared_ptr<app::EventSubscription> bus = st.events->subscribe();

    ~SyncWorkerRuns() override { pool.join(); }

    template <class T>
    T drive(boost::asio::awaitable<T> aw) {
        auto f = boost::asio::co_spawn(ioc, std::move(aw), boost::asio::use_future);
        ioc.restart();
        ioc.run();
        return f.get();
    }
    // The server's state for a worker (not owned: the server outlives the worker).
    std::shared_ptr<const app::AppState> state_ptr() {
        return std::shared_ptr<const app::AppState>(std::shared_ptr<void>(), &st);
    }
    void start_worker(sync::SyncWorkerHooks hooks = {}) {
        sync::SyncWorkerSetup s;
        s.hooks = std::move(hooks);
        s.state = state_ptr();
        s.venue_id = "demo-restoran";
        s.client_version = "9.9";
        s.now = [this] { return clock; };
        worker = std::make_shared<sync::SyncWorker>(std::move(s), pool);
        drive(worker->start());
    }
    // The cloud tasks wired as start-up wires them (the configuration pull against this cloud),
    // their hooks installed into `hooks`; the event stream left out (it has tests of its own).
    // `catch_up`, when given, stands in for the event catch-up. Stop them before the test ends.
    std::shared_ptr<sync::CloudTasks> install_cloud_tasks(
        sync::SyncWorkerHooks& hooks,
        std::function<boost::asio::awaitable<void>(const accounts::SyncAccount&, const db::Db&)>
            catch_up = {}) {
        sync::CloudTasksSetup t;
        t.state = state_ptr();
        t.venue_id = "demo-restoran";
        t.executor = ioc.get_executor();
        t.blocking = &pool;
        t.now = [this] { return clock; };
        t.catch_up = std::move(catch_up);
        t.pull_venue_config = [this](const accounts::SyncAccount& a, const db::Db& db) {
            sync::pull_venue_config(sync::cloud_http_client(), db, cloud.base_url(), a.first,
                                    a.second, st.events);
        };
        auto tasks = std::make_shared<sync::CloudTasks>(std::move(t));
        tasks->install(hooks);
        hooks.start_event_stream = nullptr;
        return tasks;
    }
    void run() { drive(worker->run_once()); }
    bool online() const { return st.sync.is_online(); }
    std::vector<std::string> bus_messages() {
        std::vector<std::string> out;
        for (auto r = bus->try_recv(); r.status == app::RecvStatus::message; r = bus->try_recv())
            out.push_back(r.message);
        return out;
    }
};

}  // namespace korvel::testing
