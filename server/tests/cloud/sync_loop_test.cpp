// The sync worker as start-up runs it: on its own runtime, woken by the bus, stopped with the
// server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "cloud/cloud_venue.hpp"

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

TEST_F(SyncLoop, StopsPromptlyWithTheServer) {
    ASSERT_TRUE(eventually([&] { return st.events->subscriber_count() >= 1; }));
    auto t0 = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(st.events->subscriber_count(), 0u);
}

}  // namespace
}  // namespace korvel::testing
