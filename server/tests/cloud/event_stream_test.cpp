// The cloud event stream against a fake cloud: the keywords of each piece and the pulls they
// start, the reconnects after refusals and dropped connections, the quiet stream that stays
// open, and which business is followed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <memory>
#include <thread>

#include "cloud/cloud_venue.hpp"
#include "support/db_probe.hpp"
#include "sync/event_stream.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeReply;

constexpr const char* kStream = "/v1/venues/demo-restoran/stream";
constexpr const char* kOrders = "/v1/venues/demo-restoran/storefront/orders";

FakeReply pieces(std::vector<std::string> chunks, std::chrono::milliseconds gap) {
    FakeReply r;
    r.headers.emplace_back("Content-Type", "text/event-stream");
    r.chunks = std::move(chunks);
    r.chunk_delay = gap;
    return r;
}

class EventStreamTest : public CloudVenue {
protected:
    std::atomic<int> config_pulls{0};
    // Runs inside each configuration pull before it is counted.
    std::function<void()> config_pull_step;
    std::shared_ptr<sync::EventStream> stream;
    std::unique_ptr<sync::CloudStreamThread> thread;

    EventStreamTest() {
        set_token("demo-restoran", "tok-stream");
        cloud.reply("GET", kOrders, FakeReply::json(200, R"({"orders":[]})"));
    }
    ~EventStreamTest() override {
        if (thread) thread->stop();
    }
    void start(std::chrono::milliseconds reconnect = 10s) {
        sync::EventStreamSetup s;
        s.state = std::shared_ptr<const app::AppState>(std::shared_ptr<void>(), &st);
        s.venue_id = "demo-restoran";
        s.timings = {100ms, 100ms, reconnect};
        s.pull_venue_config = [this](const accounts::SyncAccount&, const db::Db&) {
            if (config_pull_step) config_pull_step();
            ++config_pulls;
        };
        stream = std::make_shared<sync::EventStream>(std::move(s));
        thread = std::make_unique<sync::CloudStreamThread>(
            [s = stream](const sync::CloudCancel& c) { s->run(c); });
    }
    std::size_t pulls() { return cloud.requests_to(kOrders).size(); }
};

TEST(StreamTriggers, PlainCaseSensitiveSubstringsOfOnePiece) {
    struct Case {
        std::string piece;
        bool storefront, config;
    };
    const Case cases[] = {
        {"event: storefront_order\ndata: {\"type\":\"storefront_order\"}\n\n", true, false},
        {": storefront_orders waiting", true, false},
        {"STOREFRONT_ORDER", false, false},
        {"Config_Updated", false, false},
        {"storefront_", false, false},
        {"data: {\"config_version\":8}", false, true},
        {"event: config_updated\n\nevent: storefront_order\n\n", true, true},
        {std::string("\xff\xfe storefront_order \xc3"), true, false},
    };
    for (const auto& c : cases) {
        auto t = sync::stream_triggers(c.piece);
        EXPECT_EQ(t.storefront, c.storefront) << c.piece;
        EXPECT_EQ(t.config, c.config) << c.piece;
    }
}

TEST_F(EventStreamTest, EachPieceWithAKeywordStartsOnePullAndOthersNone) {
    cloud.reply("GET", kStream,
                pieces({"event: storefront_order\ndata: {\"kind\":\"storefront_order\"}\n\n",
                        "event: STOREFRONT_ORDER\n\n", "data: Config_Updated\n\n", "storefront_",
                        "order\n\n", ": keep-alive\n\n"},
                       150ms));
    start();
    ASSERT_TRUE(eventually([&] { return cloud.requests_to(kStream).size() == 1; }));
    auto opened = cloud.requests_to(kStream)[0];
    EXPECT_EQ(opened.header("X-Korvel-Sync-Token"), "tok-stream");
    ASSERT_TRUE(eventually([&] { return pulls() == 1; }));
    // The other pieces follow and the body ends; the stream waits before it connects again.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(pulls(), 1u);
    EXPECT_EQ(config_pulls.load(), 0);
    EXPECT_EQ(cloud.requests_to(kStream).size(), 1u);
}

TEST_F(EventStreamTest, ConfigurationKeywordsPullOnlyWhileNoOwnChangeWaits) {
    testsupport::sql_exec(st.db,
                          "INSERT INTO sync_outbox (event_id, event_type, payload_json, "
                          "created_at) VALUES ('cp-9', 'config_patch', '{}', 'x')");
    cloud.reply("GET", kStream,
                pieces({"event: config_updated\n\n", "event: storefront_order\n\n",
                        "data: {\"config_version\":12}\n\n"},
                       400ms));
    start();
    ASSERT_TRUE(eventually([&] { return pulls() == 1; }));
    EXPECT_EQ(config_pulls.load(), 0);  // the first piece met the waiting change
    testsupport::sql_exec(st.db, "UPDATE sync_outbox SET synced = 1 WHERE event_id = 'cp-9'");
    EXPECT_TRUE(eventually([&] { return config_pulls.load() == 1; }));
}

// A reaction that throws runs inside the transport's callback: it is logged and the stream
// reads on, and the next piece's pull runs.
TEST_F(EventStreamTest, AReactionThatThrowsIsLoggedAndTheStreamGoesOn) {
    std::atomic<int> tries{0};
    config_pull_step = [&] {
        if (++tries == 1) throw std::runtime_error("apply broke");
    };
    cloud.reply("GET", kStream,
                pieces({"event: config_updated\n\n", "data: {\"config_version\":12}\n\n",
                        ": keep-alive\n\n"},
                       300ms));
    start();
    ASSERT_TRUE(eventually([&] { return config_pulls.load() == 1; }));
    EXPECT_EQ(tries.load(), 2);
    EXPECT_EQ(cloud.requests_to(kStream).size(), 1u);  // the same connection read on
    EXPECT_NE(log_text().find("ERROR korvel_pos::sync: Cloud event stream reaction failed: "
                              "apply broke"),
              std::string::npos)
        << log_text();
}

TEST_F(EventStreamTest, RefusalsAndDropsAreRetriedAndAQuietStreamStaysOpen) {
    cloud.reply("GET", kStream, FakeReply::json(401, "{}"));
    cloud.reply("GET", kStream, FakeReply::json(500, "{}"));
    cloud.reply("GET", kStream, FakeReply::dropped());
    cloud.reply("GET", kStream, pieces({"never sent"}, 1h));
    const auto t0 = std::chrono::steady_clock::now();
    start(200ms);
    ASSERT_TRUE(eventually([&] { return cloud.requests_to(kStream).size() >= 4; }));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 600ms);  // three waits of 200 ms
    // Connected and silent: no time-out of ours ends it.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(cloud.requests_to(kStream).size(), 4u);
    EXPECT_EQ(pulls(), 0u);
    // Stopping cancels the open stream at once.
    const auto t1 = std::chrono::steady_clock::now();
    thread->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 5s);  // the open stream would last 1 h
}

TEST_F(EventStreamTest, FollowsThePreferredBusinessAndWaitsOutABlankToken) {
    set_token("demo-restoran", "   ");
    add_business("newer", "tok-newer");
    cloud.reply("GET", "/v1/venues/newer/stream", pieces({"x"}, 1h));
    cloud.reply("GET", kStream, pieces({"x"}, 1h));
    start(100ms);
    // The preferred business has no usable token: nothing is asked of it, and the other
    // business is not taken in its place.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(cloud.requests().empty());
    set_token("demo-restoran", "tok-back");
    ASSERT_TRUE(eventually([&] { return cloud.requests_to(kStream).size() == 1; }));
    EXPECT_EQ(cloud.requests_to(kStream)[0].header("X-Korvel-Sync-Token"), "tok-back");
    EXPECT_TRUE(cloud.requests_to("/v1/venues/newer/stream").empty());
}

}  // namespace
}  // namespace korvel::testing
