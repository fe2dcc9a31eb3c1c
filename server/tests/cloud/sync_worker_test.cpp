// The sync worker's runs against a fake cloud: batches and marking, failures and the back-off,
// the probe schedule on a hand-moved clock. The worker is driven run by run here; its waits and
// bus wake-ups are tested with the real loop in sync_loop_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cloud/worker_runs.hpp"
#include "sync/sync_worker.hpp"

namespace korvel::testing {
namespace {

using std::chrono::seconds;
using testsupport::FakeReply;

TEST_F(SyncWorkerRuns, BacklogGoesOutAHundredAtATimeOldestFirstAndIsMarkedNotDeleted) {
    set_token("demo-restoran", "tok-1");
    queue(st.db, 250);
    std::vector<std::string> ids;
    {
        auto c = db::lock_conn(st.db);
        for (const auto& e : db::list_unsynced_events(*c, 1000)) ids.push_back(e.event_id);
    }
    cloud.reply("GET", "/health", FakeReply::json(200, "{}"));
    cloud.reply("POST", "/v1/sync", FakeReply::json(200, "{}"));
    start_worker();
    EXPECT_EQ(worker->sync_url(), cloud.base_url() + "/v1/sync");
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
    EXPECT_EQ(order, ids);
    EXPECT_EQ(count(st.db, "synced = 0"), 0);
    EXPECT_EQ(count(st.db), 250);
    EXPECT_EQ(bus_messages(), (std::vector<std::string>{"sync_updated", "sync_updated",
                                                        "sync_updated"}));

    run();  // nothing left: no further batch
    EXPECT_EQ(cloud.requests_to("/v1/sync").size(), 3u);
    EXPECT_NE(log_text().find("Synced 50 event(s) to cloud API"), std::string::npos);
}

TEST_F(SyncWorkerRuns, RefusedBatchStaysUnsyncedAndTheBackOffDoublesToItsCap) {
    set_token("demo-restoran", "secret-token-5c1e");
    queue(st.db, 2);
    cloud.reply("POST", "/v1/sync", FakeReply::json(503, "{}"));
    start_worker();  // no health script: 404, offline
    EXPECT_FALSE(online());
    EXPECT_EQ(worker->next_wait(), seconds(15));

    for (int expected : {30, 60, 120, 240, 480, 600, 600}) {
        run();
        EXPECT_EQ(worker->backoff_seconds(), expected);
        EXPECT_EQ(worker->next_wait(), seconds(std::min(expected, 60)));
    }
    EXPECT_FALSE(online());
    EXPECT_EQ(count(st.db, "synced = 0"), 2);
    EXPECT_NE(log_text().find("Cloud API sync returned HTTP 503 Service Unavailable"),
              std::string::npos);

    cloud.reset();
    cloud.reply("POST", "/v1/sync", FakeReply::json(204, ""));
    bus_messages();
    run();
    EXPECT_TRUE(online());
    EXPECT_EQ(worker->backoff_seconds(), 15);
    EXPECT_EQ(worker->next_wait(), seconds(300));
    EXPECT_EQ(count(st.db, "synced = 0"), 0);
    // The flag changed, then the batch was marked.
    EXPECT_EQ(bus_messages(), (std::vector<std::string>{"sync_updated", "sync_updated"}));
    EXPECT_EQ(all_logs().find("secret-token-5c1e"), std::string::npos);
}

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
    cloud.reply("POST", "/v1/sync", FakeReply::json(200, "{}"));
    run();  // first refused, second accepted
    auto sent = cloud.requests_to("/v1/sync");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("X-Korvel-Sync-Token"), "t-demo");  // oldest business first
    EXPECT_EQ(sent[1].header("X-Korvel-Sync-Token"), "t-cafe");
    EXPECT_TRUE(online());
    EXPECT_EQ(worker->backoff_seconds(), 15);
    EXPECT_EQ(count(st.db, "synced = 0"), 1);
    EXPECT_EQ(count(cafe, "synced = 0"), 0);
}

TEST_F(SyncWorkerRuns, UnreadableOutboxIsSkippedForThatBusinessOnly) {
    set_token("demo-restoran", "t-demo");
    db::Db cafe = add_business("cafe-2", "t-cafe");
    queue(cafe, 1);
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

TEST_F(SyncWorkerRuns, IdleWorkerProbesEvery15SecondsOfflineAnd300Online) {
    set_token("demo-restoran", "t-demo");
    add_business("cafe-2", "t-cafe");
    cloud.reply("GET", "/health", FakeReply::json(503, "{}"));                  // start-up
    cloud.reply("GET", "/health", FakeReply::text(200, "text/plain", "up!"));  // not JSON
    start_worker();
    EXPECT_FALSE(online());
    auto probes = [&] { return cloud.requests_to("/health").size() - 1; };

    clock += seconds(14);
    run();
    EXPECT_EQ(probes(), 0u);
    clock += seconds(1);
    run();  // due: one probe for the first business only, the probe time is shared
    ASSERT_EQ(probes(), 1u);
    EXPECT_EQ(cloud.requests_to("/health")[1].query, "venue_id=demo-restoran");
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
    clock += seconds(1000);
    run();
    EXPECT_EQ(cloud.requests().size(), after_start);
}

}  // namespace
}  // namespace korvel::testing
