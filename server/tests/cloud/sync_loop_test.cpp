// The sync worker as start-up runs it: on its own runtime, woken by the bus, stopped with the
// server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/cloud_venue.hpp"
#include "support/http_client.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeReply;

class SyncLoop : public CloudVenue {
protected:
    SyncLoop()
        : CloudVenue(true, [](testsupport::FakeCloud& c) {
              c.reply("GET", "/health", FakeReply::json(200, "{}"));
              c.reply("POST", "/v1/sync", FakeReply::json(200, "{}"));
          }) {}
    size_t pushes() { return cloud.requests_to("/v1/sync").size(); }
};

TEST_F(SyncLoop, TriggerMessagesStartARunAtOnceAndOtherMessagesStartNone) {
    // Subscribed once the start-up health check is done; online, so the wait is 300 s.
    ASSERT_TRUE(eventually([&] { return st.events->subscriber_count() >= 1; }));
    EXPECT_TRUE(st.sync.is_online());
    EXPECT_NE(log_text().find("Cloud API sync worker active -> " + cloud.base_url() + "/v1/sync"),
              std::string::npos);
    set_token("demo-restoran", "tok");

    for (const char* trigger :
         {"order_closed", "order_refunded", "sync_needed", "logged_in", "config_patch"}) {
        queue(st.db, 1);
        const size_t before = pushes();
        st.events->send("order_updated");
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(pushes(), before) << trigger;
        st.events->send(trigger);
        EXPECT_TRUE(eventually([&] { return pushes() == before + 1; }, 3s)) << trigger;
        EXPECT_TRUE(eventually([&] { return count(st.db, "synced = 0") == 0; }, 3s)) << trigger;
    }
}

// A settings change the cloud refused waits in the outbox; the worker, online and so waiting
// 300 s between runs, sends it at once, and pulls are held back only for that moment.
TEST_F(SyncLoop, ARefusedConfigurationPushIsSentByTheWorkerWithinSeconds) {
    ASSERT_TRUE(eventually([&] { return st.events->subscriber_count() >= 1; }));
    ASSERT_TRUE(st.sync.is_online());
    set_token("demo-restoran", "tok");
    cloud.reply("PATCH", "/v1/venues/demo-restoran/config", FakeReply::json(503, "{}"));
    const size_t before = pushes();
    auto r = testsupport::http_post_form(
        server.base_url(), "/settings/payments/add", "name=Papara",
        {testsupport::cookie_header({server.business_cookie("demo-restoran")})});
    ASSERT_EQ(r.status, 303);
    ASSERT_TRUE(eventually([&] { return pushes() == before + 1; }, 3s));
    const auto batch = cloud.requests_to("/v1/sync").back();
    EXPECT_NE(batch.body.find(R"("event_type":"config_patch")"), std::string::npos) << batch.body;
    EXPECT_NE(batch.body.find("Papara"), std::string::npos) << batch.body;
    EXPECT_TRUE(eventually([&] { return count(st.db, "synced = 0") == 0; }, 3s));
}

// Rows a restart left unsent go out with the worker's first run, right after its start-up,
// not after the 300 s wait of an online worker.
class SyncLoopAfterRestart : public CloudVenue {
protected:
    SyncLoopAfterRestart()
        : CloudVenue(true, [](testsupport::FakeCloud& c) {
              FakeReply slow = FakeReply::json(200, "{}");
              slow.delay = 800ms;  // the start-up's health check: time to leave rows behind
              c.reply("GET", "/health", slow);
              c.reply("POST", "/v1/sync", FakeReply::json(200, "{}"));
          }) {
        set_token("demo-restoran", "tok");
        queue(st.db, 3);
    }
};

TEST_F(SyncLoopAfterRestart, UnsentRowsGoOutRightAfterStartUp) {
    ASSERT_EQ(count(st.db, "synced = 0"), 3);
    ASSERT_TRUE(eventually([&] { return !cloud.requests_to("/v1/sync").empty(); }, 4s));
    EXPECT_TRUE(eventually([&] { return count(st.db, "synced = 0") == 0; }, 2s));
    EXPECT_TRUE(st.sync.is_online());
    EXPECT_EQ(cloud.requests_to("/v1/sync").size(), 1u);
}

// A backlog left by an outage drains batch after batch as fast as the cloud answers, not one
// batch per 300 s wait.
TEST_F(SyncLoop, ABacklogAfterAnOutageDrainsWithoutWaitingBetweenBatches) {
    ASSERT_TRUE(eventually([&] { return st.events->subscriber_count() >= 1; }));
    ASSERT_TRUE(st.sync.is_online());
    set_token("demo-restoran", "tok");
    queue(st.db, 230);
    const size_t before = pushes();
    st.events->send("order_closed");
    ASSERT_TRUE(eventually([&] { return count(st.db, "synced = 0") == 0; }, 10s));
    const auto sent = cloud.requests_to("/v1/sync");
    ASSERT_EQ(sent.size(), before + 3);
    std::vector<size_t> sizes;
    for (size_t i = before; i < sent.size(); ++i)
        sizes.push_back(nlohmann::json::parse(sent[i].body)["events"].size());
    EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 30}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pushes(), before + 3);  // an empty outbox ends the drain
}

TEST_F(SyncLoop, StopsPromptlyWithTheServer) {
    ASSERT_TRUE(eventually([&] { return st.events->subscriber_count() >= 1; }));
    auto t0 = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // a hang guard: alone a few ms
    EXPECT_EQ(st.events->subscriber_count(), 0u);
}

}  // namespace
}  // namespace korvel::testing
