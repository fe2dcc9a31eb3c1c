// GET /api/sync-status over HTTP.
#include <gtest/gtest.h>

#include <string>

#include "cloud/cloud_venue.hpp"
#include "support/http_client.hpp"

namespace korvel::testing {
namespace {

using testsupport::cookie_header;
using testsupport::http_get;

// Sets the three inputs of the status answer, namely the stored token, the online flag and the
// outbox rows, then compares the JSON reply as exact text, key order included. The fixture's
// request carries a business session; one test leaves it out to see the refusal, and the last one
// repeats the call on a server without a cloud.
class SyncStatusHttp : public CloudVenue {
protected:
    testsupport::HttpResponse status() {
        return http_get(server.base_url(), "/api/sync-status",
                        {cookie_header({server.business_cookie("demo-restoran")})});
    }
};

TEST_F(SyncStatusHttp, ConfiguredOnlineAndPendingFollowTheTokenTheFlagAndTheOutbox) {
    queue(st.db, 3);
    // Marks the oldest of the three rows as sent, so every case below expects 2 pending and a
    // count of all rows would show up as 3.
    db::lock_conn(st.db)->exec(
        "UPDATE sync_outbox SET synced = 1 WHERE id = (SELECT MIN(id) FROM sync_outbox)");
    struct Case {
        const char* token;
        bool online;
        const char* body;
    } cases[] = {
        {"tok", true, R"({"configured":true,"online":true,"pending":2})"},
        {"tok", false, R"({"configured":true,"online":false,"pending":2})"},
        // (while the cloud is reachable, the gate sends a tokenless business to sign in anew)
        {"   ", false, R"({"configured":false,"online":false,"pending":2})"},
        {"", false, R"({"configured":false,"online":false,"pending":2})"},
    };
    for (const auto& c : cases) {
        set_token("demo-restoran", c.token);
        st.sync.online->store(c.online);
        auto r = status();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.body, c.body) << "token '" << c.token << "' online " << c.online;
    }

    // A count that fails shows none waiting and still answers.
    db::lock_conn(st.db)->exec("DROP TABLE sync_outbox");
    set_token("demo-restoran", "tok");
    auto r = status();
    EXPECT_EQ(r.status, 200);
    // "online" is false because the flag still holds the value stored by the last case of the
    // loop.
    EXPECT_EQ(r.body, R"({"configured":true,"online":false,"pending":0})");
}

TEST_F(SyncStatusHttp, NeedsABusinessSession) {
    EXPECT_EQ(http_get(server.base_url(), "/api/sync-status").status, 401);
}

TEST(SyncStatusLocal, WithTheCloudOffNothingIsConfigured) {
    testsupport::TestServer server;  // cloud off
    auto& st = server.state();
    {
        // The braces release each lock before the HTTP call; a handler needing the same lock would
        // otherwise wait on this thread.
        std::lock_guard<std::mutex> l(st.accounts.slot->mutex);
        st.accounts.slot->conn.exec("UPDATE businesses SET sync_token = 'tok'");
    }
    {
        auto c = db::lock_conn(st.db);
        db::queue_outbox_event(*c, db::OutboxEventType::shift_opened, {{"a", 1}}, "t");
    }
    auto r = http_get(server.base_url(), "/api/sync-status",
                      {cookie_header({server.business_cookie("demo-restoran")})});
    // A stored token does not make the server configured while the cloud is off, yet the queued
    // row is still counted.
    EXPECT_EQ(r.body, R"({"configured":false,"online":false,"pending":1})");
}

}  // namespace
}  // namespace korvel::testing
