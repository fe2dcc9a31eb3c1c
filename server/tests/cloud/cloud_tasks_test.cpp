// The sync worker with its start-up pulls and periodic catch-ups, driven run by run: the order
// of the start-up pulls, the catch-up at start only for a terminal without sales of its own,
// and periodic catch-ups that reach every business.
#include <gtest/gtest.h>

#include "cloud/worker_runs.hpp"
#include "support/db_probe.hpp"
#include "sync/cloud_tasks.hpp"
#include "sync/config_pull.hpp"
#include "sync/event_catch_up.hpp"

namespace korvel::testing {
namespace {

using std::chrono::seconds;
using testsupport::FakeReply;

// Runs the sync worker one step at a time against a scripted cloud and judges it by the requests
// the cloud recorded. start() installs the cloud tasks' hooks and makes the start-up pulls; each
// run() after it is one round of the worker, and the hand-set clock decides whether a periodic
// catch-up is due. Replies for a business must be scripted before the step that asks for them.
// Counts of requests add up from start() onwards, so a test compares totals and not single rounds.
class CloudTasksRuns : public SyncWorkerRuns {
protected:
    std::shared_ptr<sync::CloudTasks> tasks;

    CloudTasksRuns() {
        cloud.reply("GET", "/health", FakeReply::json(200, "{}"));
        // Leaves the terminal without sales of its own, the state in which start-up also catches
        // up on events. Payments go before the orders they belong to.
        testsupport::sql_exec(st.db, "DELETE FROM order_payments; DELETE FROM customer_tabs; "
                                     "DELETE FROM orders;");
        script("demo-restoran");
    }
    // The worker with the cloud tasks' hooks, started; the event stream has tests of its own.
    void start(std::function<boost::asio::awaitable<void>(const accounts::SyncAccount&,
                                                          const db::Db&)> catch_up = {}) {
        sync::SyncWorkerHooks hooks;
        // Hooks must be filled in before the worker takes them over. An empty catch_up leaves the
        // tasks' own catch-up in use, which asks the cloud for events.
        tasks = install_cloud_tasks(hooks, std::move(catch_up));
        start_worker(std::move(hooks));
    }
    ~CloudTasksRuns() override {
        // Runs before the base fixture is torn down, while the cloud and the database that the
        // tasks work with still exist. A test that did not call start() has no tasks to stop.
        if (tasks) tasks->stop();
    }
    void script(const std::string& slug) {
        const std::string venue = "/v1/venues/" + slug;
        cloud.reply("GET", venue + "/config", FakeReply::json(200, R"({"config_version":3})"));
        cloud.reply("GET", venue + "/storefront/orders", FakeReply::json(200, R"({"orders":[]})"));
        // One page with nothing after it: a catch-up makes a single request here and ends at event
        // 4. The reply serves repeated catch-ups too, so request counts equal catch-up counts.
        cloud.reply("GET", venue + "/events",
                    FakeReply::json(200, R"({"events":[{"id":4,"event_id":"e-4","event_type":"x"}],"has_more":false})"));
    }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& r : cloud.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    std::size_t asked(const std::string& path) { return cloud.requests_to(path).size(); }
};

TEST_F(CloudTasksRuns, StartUpPullsConfigurationThenStorefrontThenCatchesUp) {
    set_token("demo-restoran", "tok-1");
    // The constructor has already scripted a single last page for this business. Without the reset
    // it would be served ahead of the two pages below.
    cloud.reset();
    cloud.reply("GET", "/health", FakeReply::json(200, "{}"));
    cloud.reply("GET", "/v1/venues/demo-restoran/config", FakeReply::json(200, R"({"config_version":3})"));
    cloud.reply("GET", "/v1/venues/demo-restoran/storefront/orders", FakeReply::json(200, R"({"orders":[]})"));
    cloud.reply("GET", "/v1/venues/demo-restoran/events",
                FakeReply::json(200, R"({"events":[{"id":2,"event_id":"e-2","event_type":"x"}],"has_more":true})"));
    cloud.reply("GET", "/v1/venues/demo-restoran/events",
                FakeReply::json(200, R"({"events":[{"id":9,"event_id":"e-9","event_type":"x"}],"has_more":false})"));
    start();
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /health",
                                                 "GET /v1/venues/demo-restoran/config",
                                                 "GET /v1/venues/demo-restoran/storefront/orders",
                                                 "GET /v1/venues/demo-restoran/events",
                                                 "GET /v1/venues/demo-restoran/events"}));
    auto pages = cloud.requests_to("/v1/venues/demo-restoran/events");
    EXPECT_EQ(pages[0].query, "after_id=0&limit=50");
    // The second page is asked for from the last id of the first, 2, because that one said
    // has_more. The second page says there is no more, and its last id, 9, is stored as the place
    // to go on from.
    EXPECT_EQ(pages[1].query, "after_id=2&limit=50");
    EXPECT_EQ(pages[1].header("X-Korvel-Sync-Token"), "tok-1");
    EXPECT_EQ(testsupport::sql_value(st.db, "SELECT last_cloud_event_id FROM pos_settings"), 9);
}

TEST_F(CloudTasksRuns, ATerminalWithSalesOfItsOwnCatchesUpAtTheFirstRunInstead) {
    set_token("demo-restoran", "tok-1");
    // Gives the terminal a sale of its own and a configuration change still waiting to be sent.
    // The first puts off the catch-up, the second holds back the configuration pull, which leaves
    // only the health check and the storefront orders at start-up.
    testsupport::sql_exec(st.db,
                          "INSERT INTO orders (table_id, status, created_at, updated_at) SELECT "
                          "MIN(id), 'closed', 'x', 'x' FROM tables_rooms;"
                          "INSERT INTO sync_outbox (event_id, event_type, payload_json, "
                          "created_at) VALUES ('cp-1', 'config_patch', '{}', 'x');");
    start();
    // A configuration change of its own waits: no configuration pull either.
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /health",
                                                 "GET /v1/venues/demo-restoran/storefront/orders"}));
    // The next run sends the waiting change, so the cloud needs an answer for it.
    cloud.reply("POST", "/v1/sync", FakeReply::json(200, "{}"));
    run();
    EXPECT_EQ(asked("/v1/venues/demo-restoran/events"), 1u);
}

TEST_F(CloudTasksRuns, PeriodicCatchUpsReachEveryBusinessEveryFiveMinutes) {
    add_business("second", "tok-2");
    add_business("third", "tok-3");
    script("second");
    script("third");
    start();  // the newest syncing business stands in for the preferred one
    EXPECT_EQ(asked("/v1/venues/second/events"), 0u);
    EXPECT_EQ(asked("/v1/venues/third/events"), 1u);

    auto each = [&] {
        return std::vector<std::size_t>{asked("/v1/venues/second/events"),
                                        asked("/v1/venues/third/events")};
    };
    // No periodic catch-up has been made yet, so the first run is due at once and adds one for
    // each business: from 0 and 1 to 1 and 2.
    run();
    EXPECT_EQ(each(), (std::vector<std::size_t>{1, 2}));
    clock += seconds(299);
    run();
    EXPECT_EQ(each(), (std::vector<std::size_t>{1, 2}));
    // 299 + 1 = 300 seconds since the last round: the limit itself already counts as due.
    clock += seconds(1);
    run();
    EXPECT_EQ(each(), (std::vector<std::size_t>{2, 3}));
    clock -= seconds(400);  // a clock that went back is not due
    run();
    EXPECT_EQ(each(), (std::vector<std::size_t>{2, 3}));
}

TEST_F(CloudTasksRuns, ABusinessWhoseCatchUpStillRunsIsNotQueuedAgain) {
    add_business("second", "tok-2");
    script("second");
    start();  // its start-up catch-up: the first events request
    ASSERT_TRUE(tasks->periodic_catch_up_due());
    db::Db db = business_db("second");
    tasks->start_periodic_catch_up({"second", "tok-2"}, db);
    // Nothing runs until ioc.run() below, so the first catch-up is still pending and this second
    // call for the same business is dropped.
    tasks->start_periodic_catch_up({"second", "tok-2"}, db);
    EXPECT_TRUE(tasks->catch_up_pending("second"));
    // After a run that ended for lack of work, an io_context stays stopped; without restart() the
    // next run() would return at once and leave the catch-up pending.
    ioc.restart();
    ioc.run();
    EXPECT_FALSE(tasks->catch_up_pending("second"));
    // One from start-up and one periodic; a duplicate would make it three.
    EXPECT_EQ(asked("/v1/venues/second/events"), 2u);
}

// A catch-up that throws is logged and ends only itself: its business is not left pending, and
// the next periodic catch-up runs.
TEST_F(CloudTasksRuns, ACatchUpThatThrowsIsLoggedAndTheNextOneStillRuns) {
    set_token("demo-restoran", "tok-1");
    // With a sale of its own the terminal does not catch up at start-up, so the first call, the
    // one that throws, falls into run().
    testsupport::sql_exec(st.db, "INSERT INTO orders (table_id, status, created_at, updated_at) "
                                 "SELECT MIN(id), 'closed', 'x', 'x' FROM tables_rooms;");
    int calls = 0;
    // Account and database are taken by value, so the coroutine holds its own copies while it is
    // suspended and does not depend on the caller's objects. From the second call on it does the
    // real catch-up.
    start([this, &calls](accounts::SyncAccount a, db::Db db) -> boost::asio::awaitable<void> {
        if (++calls == 1) throw std::runtime_error("page store broke");
        co_await sync::catch_up_cloud_events_task(sync::cloud_http_client(), cloud.base_url(),
                                                  a.first, a.second, db, st.events, pool, {});
    });
    run();
    EXPECT_EQ(calls, 1);
    // The pending mark is cleared on failure too; if it stayed, later catch-ups of this business
    // would be taken for duplicates and dropped.
    EXPECT_FALSE(tasks->catch_up_pending("demo-restoran"));
    EXPECT_NE(log_text().find("ERROR korvel_pos::sync: Event catch-up of demo-restoran failed: "
                              "page store broke"),
              std::string::npos)
        << log_text();
    EXPECT_EQ(asked("/v1/venues/demo-restoran/events"), 0u);

    // Makes the next periodic round due. It reaches the cloud and moves the stored event id to 4,
    // the id on the scripted page.
    clock += seconds(300);
    run();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(asked("/v1/venues/demo-restoran/events"), 1u);
    EXPECT_EQ(testsupport::sql_value(st.db, "SELECT last_cloud_event_id FROM pos_settings"), 4);
}

}  // namespace
}  // namespace korvel::testing
