// The sync worker's runs against a fake cloud: batches and marking, failures and the back-off,
// the probe schedule on a hand-moved clock. The worker is driven run by run here; its waits and
// bus wake-ups are tested with the real loop in sync_loop_test.cpp.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "cloud/worker_runs.hpp"
#include "support/process_memory.hpp"
#include "sync/sync_worker.hpp"

namespace korvel::testing {
namespace {

namespace asio = boost::asio;
using std::chrono::seconds;
using testsupport::FakeReply;

// Three runs take 250 queued rows out as 100, 100 and 50. The rows stay in the table with their
// synced mark set, so the unsynced count ends at 0 while the total stays 250.
TEST_F(SyncWorkerRuns, BacklogGoesOutAHundredAtATimeOldestFirstAndIsMarkedNotDeleted) {
    set_token("demo-restoran", "tok-1");
    queue(st.db, 250);
    std::vector<std::string> ids;
    {
        // Reads the ids before anything is sent, with a limit well above 250, as the reference for
        // the sending order. The block lets go of the connection lock before the worker starts.
        auto c = db::lock_conn(st.db);
        for (const auto& e : db::list_unsynced_events(*c, 1000)) ids.push_back(e.event_id);
    }
    cloud.reply("GET", "/health", FakeReply::json(200, "{}"));
    // One scripted reply is enough for three pushes: once the replies of a route are used up, the
    // last one repeats.
    cloud.reply("POST", "/v1/sync", FakeReply::json(200, "{}"));
    start_worker();
    EXPECT_EQ(worker->sync_url(), cloud.base_url() + "/v1/sync");
    // Empties the subscription of whatever the start published, so that the later comparison sees
    // only the messages of the three runs.
    bus_messages();

    run();
    run();
    run();
    auto sent = cloud.requests_to("/v1/sync");
    ASSERT_EQ(sent.size(), 3u);
    std::vector<std::string> order;
    std::vector<size_t> sizes;
    for (const auto& r : sent) {
        EXPECT_EQ(r.header("X-Korvel-Sync-Token"), "tok-1");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        auto body = nlohmann::json::parse(r.body);
        EXPECT_EQ(body["venue_id"], "demo-restoran");
        EXPECT_EQ(body["client_version"], "9.9");
        sizes.push_back(body["events"].size());
        for (const auto& e : body["events"]) {
            order.push_back(e["event_id"]);
            EXPECT_EQ(e["event_type"], "order_closed");
            EXPECT_TRUE(e["payload"].is_object());
        }
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50}));
    // Compares across batch borders: the ids in the order they were sent must be the outbox order
    // read at the start, with no row repeated or left out.
    EXPECT_EQ(order, ids);
    EXPECT_EQ(count(st.db, "synced = 0"), 0);
    EXPECT_EQ(count(st.db), 250);
    // One message per marked batch. The start-up health check had already put the worker online,
    // so no change of the flag adds another.
    EXPECT_EQ(bus_messages(), (std::vector<std::string>{"sync_updated", "sync_updated",
                                                        "sync_updated"}));

    run();  // nothing left: no further batch
    EXPECT_EQ(cloud.requests_to("/v1/sync").size(), 3u);
    EXPECT_NE(log_text().find("Synced 50 event(s) to cloud API"), std::string::npos);
}

// Seven refused pushes drive the back-off from 15 seconds to its cap, then a single accepted one
// puts it back to the start and marks both rows.
TEST_F(SyncWorkerRuns, RefusedBatchStaysUnsyncedAndTheBackOffDoublesToItsCap) {
    // A token text distinctive enough that the search through the logs at the end of the test
    // could not match anything else.
    set_token("demo-restoran", "secret-token-5c1e");
    queue(st.db, 2);
    cloud.reply("POST", "/v1/sync", FakeReply::json(503, "{}"));
    start_worker();  // no health script: 404, offline
    EXPECT_FALSE(online());
    EXPECT_EQ(worker->next_wait(), seconds(15));

    // From 15 the value doubles to 30, 60, 120, 240 and 480; the next doubling would be 960 and is
    // held at 600, where the seventh failure leaves it.
    for (int expected : {30, 60, 120, 240, 480, 600, 600}) {
        run();
        EXPECT_EQ(worker->backoff_seconds(), expected);
        // The wait itself is capped lower than the back-off: 30 seconds after the first failure,
        // then 60 however far the back-off has grown.
        EXPECT_EQ(worker->next_wait(), seconds(std::min(expected, 60)));
    }
    EXPECT_FALSE(online());
    EXPECT_EQ(count(st.db, "synced = 0"), 2);
    EXPECT_NE(log_text().find("Cloud API sync returned HTTP 503 Service Unavailable"),
              std::string::npos);

    // Drops the 503 script, which would otherwise still answer first.
    cloud.reset();
    // A 204 with an empty body counts as accepted; the push does not need JSON in the answer.
    cloud.reply("POST", "/v1/sync", FakeReply::json(204, ""));
    bus_messages();
    run();
    EXPECT_TRUE(online());
    EXPECT_EQ(worker->backoff_seconds(), 15);
    // Once online with nothing left to send, the wait is the long one of 300 seconds and no longer
    // follows the back-off.
    EXPECT_EQ(worker->next_wait(), seconds(300));
    EXPECT_EQ(count(st.db, "synced = 0"), 0);
    // The flag changed, then the batch was marked.
    EXPECT_EQ(bus_messages(), (std::vector<std::string>{"sync_updated", "sync_updated"}));
    EXPECT_EQ(all_logs().find("secret-token-5c1e"), std::string::npos);
}

// After a full accepted batch the worker goes on at once; a refused batch stops the drain and
// keeps the doubled back-off.
TEST_F(SyncWorkerRuns, AFullAcceptedBatchRunsAgainAtOnceAndAFailureKeepsItsBackOff) {
    set_token("demo-restoran", "tok");
    queue(st.db, 230);
    // The three replies meet four pushes. The first takes 100 of 230 rows, the second is refused
    // and leaves 130, the third takes 100, and the repeated last reply accepts the remaining 30.
    cloud.reply("POST", "/v1/sync", FakeReply::json(200, "{}"));
    cloud.reply("POST", "/v1/sync", FakeReply::json(503, "{}"));
    cloud.reply("POST", "/v1/sync", FakeReply::json(200, "{}"));
    start_worker();
    run();
    // A batch of exactly 100 accepted rows is what signals that more may be waiting.
    EXPECT_TRUE(worker->backlog_waiting());
    drive(worker->drain_backlog());  // the second batch is refused
    EXPECT_FALSE(worker->backlog_waiting());
    EXPECT_EQ(cloud.requests_to("/v1/sync").size(), 2u);
    // The accepted first batch left the back-off at 15, so the one refusal doubles it to 30;
    // ending the drain must not set it back.
    EXPECT_EQ(worker->backoff_seconds(), 30);
    EXPECT_EQ(count(st.db, "synced = 0"), 130);

    // This run sends the 100 rows that were refused before, and the drain after it sends the last
    // 30.
    run();
    drive(worker->drain_backlog());
    EXPECT_EQ(cloud.requests_to("/v1/sync").size(), 4u);
    EXPECT_EQ(count(st.db, "synced = 0"), 0);
    EXPECT_FALSE(worker->backlog_waiting());  // 30 rows: not a full batch
}

// Two businesses push in the same run but share one back-off and one online flag. Their results
// are applied one after the other, so the order of the businesses decides what the run leaves
// behind.
TEST_F(SyncWorkerRuns, EachBusinessPushCountsOnItsOwnAndTheLastOneSetsTheFlag) {
    set_token("demo-restoran", "t-demo");
    db::Db cafe = add_business("cafe-2", "t-cafe");
    queue(st.db, 1);
    queue(cafe, 1);
    cloud.reply("POST", "/v1/sync", FakeReply::dropped());
    start_worker();

    run();  // both unreachable in one run: doubled twice
    EXPECT_EQ(worker->backoff_seconds(), 60);
    EXPECT_FALSE(online());
    EXPECT_NE(log_text().find("Cloud API unreachable (staying offline-safe): "),
              std::string::npos);

    cloud.reset();
    cloud.reply("POST", "/v1/sync", FakeReply::json(500, "{}"));
    // The refusal first doubles 60 to 120, then the second business's success resets it to 15 and
    // sets the flag. In the opposite order the run would end offline.
    cloud.reply("POST", "/v1/sync", FakeReply::json(200, "{}"));
    run();  // first refused, second accepted
    auto sent = cloud.requests_to("/v1/sync");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("X-Korvel-Sync-Token"), "t-demo");  // oldest business first
    EXPECT_EQ(sent[1].header("X-Korvel-Sync-Token"), "t-cafe");
    EXPECT_TRUE(online());
    EXPECT_EQ(worker->backoff_seconds(), 15);
    // The shared flag says online, yet the refused business keeps its own row unsynced for a later
    // run.
    EXPECT_EQ(count(st.db, "synced = 0"), 1);
    EXPECT_EQ(count(cafe, "synced = 0"), 0);
}

TEST_F(SyncWorkerRuns, UnreadableOutboxIsSkippedForThatBusinessOnly) {
    set_token("demo-restoran", "t-demo");
    db::Db cafe = add_business("cafe-2", "t-cafe");
    queue(cafe, 1);
    // SQLite stores a blob literal as a blob whatever type the column declares, so reading
    // created_at from this row fails and, with it, the reading of this business's outbox.
    db::lock_conn(st.db)->exec(
        "INSERT INTO sync_outbox (event_id, event_type, payload_json, created_at, synced) "
        "VALUES ('x', 'order_closed', '{}', X'35', 0)");  // created_at of another type
    cloud.reply("POST", "/v1/sync", FakeReply::json(200, "{}"));
    start_worker();
    run();
    auto sent = cloud.requests_to("/v1/sync");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("X-Korvel-Sync-Token"), "t-cafe");
    EXPECT_NE(log_text().find("Failed reading sync_outbox: "), std::string::npos);
}

// With empty outboxes the runs have nothing to push, so the health probe is the only traffic. The
// clock is moved to one second before each limit and then onto it, which fixes the limits at
// exactly 15 and 300 seconds.
TEST_F(SyncWorkerRuns, IdleWorkerProbesEvery15SecondsOfflineAnd300Online) {
    set_token("demo-restoran", "t-demo");
    add_business("cafe-2", "t-cafe");
    cloud.reply("GET", "/health", FakeReply::json(503, "{}"));                  // start-up
    // The body is not looked at to decide the flag: a 200 with plain text is enough to go online
    // below.
    cloud.reply("GET", "/health", FakeReply::text(200, "text/plain", "up!"));  // not JSON
    start_worker();
    EXPECT_FALSE(online());
    // Leaves out the probe made by the start, so the counts below are those of the runs alone.
    auto probes = [&] { return cloud.requests_to("/health").size() - 1; };

    clock += seconds(14);
    run();
    EXPECT_EQ(probes(), 0u);
    clock += seconds(1);
    run();  // due: one probe for the first business only, the probe time is shared
    ASSERT_EQ(probes(), 1u);
    EXPECT_EQ(cloud.requests_to("/health")[1].query, "venue_id=demo-restoran");
    // The health probe names the venue in its query but does not carry the sync token.
    EXPECT_FALSE(cloud.requests_to("/health")[1].header("X-Korvel-Sync-Token"));
    EXPECT_TRUE(online());

    clock += seconds(299);
    run();
    EXPECT_EQ(probes(), 1u);
    clock += seconds(1);
    run();
    EXPECT_EQ(probes(), 2u);

    clock -= seconds(3600);  // a clock that went back never probes
    run();
    EXPECT_EQ(probes(), 2u);
}

TEST_F(SyncWorkerRuns, NoSyncingBusinessMeansNoCallsAtAll) {
    cloud.reply("GET", "/health", FakeReply::json(200, "{}"));
    start_worker();
    size_t after_start = cloud.requests().size();
    // Well past both the 15 and the 300 second interval, so a probe that is not yet due cannot
    // explain the missing call.
    clock += seconds(1000);
    run();
    EXPECT_EQ(cloud.requests().size(), after_start);
}

// Answers that never end, or that inflate to 3 GiB, must be cut off at a limit and treated as
// failures, with memory staying low throughout.
TEST_F(SyncWorkerRuns, EndlessOrInflatingAnswersLeaveTheRowsUnsyncedAndTheWorkerOffline) {
    set_token("demo-restoran", "t-demo");
    queue(st.db, 3);
    int hostile_calls = 0;
    for (auto hostile : {FakeReply::endless(200), FakeReply::gzip_zeros(200, 3ull << 30)}) {
        cloud.reset();
        cloud.reply("GET", "/health", hostile);
        cloud.reply("POST", "/v1/sync", hostile);
        // Makes a new worker in each pass, so the back-off begins at 15 again and one failed push
        // gives 30 both times.
        start_worker();  // the start-up health check
        EXPECT_FALSE(online());
        run();  // the push
        EXPECT_FALSE(online());
        EXPECT_EQ(worker->backoff_seconds(), 30);
        EXPECT_EQ(count(st.db, "synced = 0"), 3);
        hostile_calls += 2;
    }
    // The probe keeps what it reads within the JSON limit, and fails past it.
    bool read_body = false;
    // With the rows marked there is nothing to push, so the run below makes a probe instead.
    db::lock_conn(st.db)->exec("UPDATE sync_outbox SET synced = 1");
    cloud.reset();
    cloud.reply("GET", "/health", FakeReply::gzip_zeros(200, 3ull << 30));
    sync::SyncWorkerHooks hooks;
    // This hook receives the body of a health answer. It must not be called when the body was cut
    // off, which read_body records.
    hooks.on_health_answer = [&](const accounts::SyncAccount&, const db::Db&,
                                 const std::string&) -> asio::awaitable<void> {
        read_body = true;
        co_return;
    };
    start_worker(std::move(hooks));
    clock += seconds(15);
    run();
    hostile_calls += 2;
    EXPECT_EQ(cloud.requests_to("/health").size(), 2u);
    EXPECT_FALSE(online());
    EXPECT_FALSE(read_body);

    // The two passes make a health check and a push each, and the last part a start-up check and a
    // due probe: 6 failed calls, so 6 lines.
    const std::string log = log_text();
    size_t lines = 0;
    for (size_t at = log.find("passed its limit"); at != std::string::npos;
         at = log.find("passed its limit", at + 1))
        ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(hostile_calls));  // one line per failed call
    // A body over the limit has its own message and is not reported as a connection failure.
    EXPECT_EQ(log.find("Cloud API unreachable"), std::string::npos);
    EXPECT_EQ(log.find("Synced"), std::string::npos);
    const long peak = testsupport::peak_rss_mib();
    std::cout << "peak RSS after hostile outbox pushes and probes: " << peak << " MiB\n";
    // The 3 GiB answers are 3072 MiB once inflated, so a peak under 100 MiB shows they were not
    // held whole.
    EXPECT_LT(peak, 100);
}

// Messages that are not triggers arrive once a second during a 15 second wait. If each one
// restarted the wait, it would not end while the bus stays busy. Real time passes here; the
// hand-moved clock plays no part.
TEST_F(SyncWorkerRuns, ABusyBusNeverPushesTheWaitPastItsDeadline) {
    cloud.reply("GET", "/health", FakeReply::json(503, "{}"));
    start_worker();
    ASSERT_EQ(worker->next_wait(), seconds(15));
    std::atomic<bool> done{false};
    std::thread chatter([&] {
        while (!done) {
            st.events->send("order_updated");
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(drive(worker->wait_for_run()));
    const auto waited = std::chrono::steady_clock::now() - t0;
    // Must come before the join, because the thread leaves its loop only when it sees the flag.
    done = true;
    chatter.join();
    EXPECT_GE(waited, std::chrono::milliseconds(14500));
    EXPECT_LT(waited, std::chrono::seconds(60));  // a hang guard

    // A trigger still ends the wait at once; "config_patch" announces a queued change.
    for (const char* trigger : {"config_patch", "order_closed"}) {
        // The ordinary message stands in front of the trigger, so the wait has to read past it.
        // Both are sent before the wait begins and are held by the worker's subscription.
        st.events->send("order_updated");
        st.events->send(trigger);
        const auto t1 = std::chrono::steady_clock::now();
        EXPECT_TRUE(drive(worker->wait_for_run())) << trigger;
        // Alone a few ms; without the trigger the wait is 15 s.
        EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(5)) << trigger;
    }
}

TEST_F(SyncWorkerRuns, ARunThatThrowsIsLoggedAndTheNextRunStillPushes) {
    set_token("demo-restoran", "t-demo");
    queue(st.db, 1);
    cloud.reply("GET", "/health", FakeReply::json(200, "{}"));
    cloud.reply("POST", "/v1/sync", FakeReply::json(200, "{}"));
    // Counted on the thread that runs the loop and read by the test's thread, hence atomic.
    std::atomic<int> runs{0};
    sync::SyncWorkerSetup s;
    // The pointer has an empty owner, so it never deletes the state; the fixture's state has to
    // outlive the worker.
    s.state = std::shared_ptr<const app::AppState>(std::shared_ptr<void>(), &st);
    // Stands in for a failure inside a run: the first call throws, the later ones let the run go
    // on. It also serves as the count of runs.
    s.hooks.periodic_catch_up_due = [&]() -> bool {
        if (runs++ == 0) throw std::runtime_error("disk I/O error");
        return false;
    };
    auto looping = std::make_shared<sync::SyncWorker>(std::move(s), pool);
    asio::co_spawn(ioc, looping->loop(), asio::detached);
    std::thread runtime([&] {
        // Keeps the io_context running at moments when no handler is pending; run_for ends it
        // after 25 seconds at the latest.
        auto guard = asio::make_work_guard(ioc);
        ioc.restart();
        ioc.run_for(std::chrono::seconds(25));
    });
    // The fixture's own subscription is one of the two. Waiting for the second keeps the message
    // from being sent before the loop listens, when it would be lost.
    ASSERT_TRUE(eventually([&] { return st.events->subscriber_count() >= 2; }));
    st.events->send("sync_needed");
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
    ASSERT_TRUE(eventually([&] { return log_text().find("Sync worker run failed: disk I/O error") != std::string::npos; }));
    // The exception came before the push, so the row is still waiting and the next run has
    // something to prove itself with.
    EXPECT_EQ(count(st.db, "synced = 0"), 1);
    st.events->send("sync_needed");  // read after the back-off pause
    EXPECT_TRUE(eventually([&] { return count(st.db, "synced = 0") == 0; }, std::chrono::seconds(20)));
    // The run that threw is the first one, right after the start; each message then starts one.
    EXPECT_GE(runs.load(), 2);
    EXPECT_LE(runs.load(), 3);
    asio::post(ioc, [&] { looping->stop(); });
    ioc.stop();
    runtime.join();
}

}  // namespace
}  // namespace korvel::testing
