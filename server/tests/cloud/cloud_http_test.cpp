// The shared cloud client against the fake cloud.
#include <gtest/gtest.h>

#include "support/fake_cloud.hpp"
#include "sync/cloud_http.hpp"

namespace korvel::sync {
namespace {

using testsupport::FakeReply;

TEST(CloudHttpClient, APostIsSentOnceEvenWhenTheCloudDropsTheConnection) {
    testsupport::FakeCloud cloud;
    cloud.reply("GET", "/health", FakeReply::json(200, "{}"));
    cloud.reply("POST", "/v1/sync", FakeReply::json(200, "{}"));
    cloud.reply("POST", "/v1/sync", FakeReply::dropped());
    const auto& client = cloud_http_client();
    std::vector<std::string> headers;
    set_sync_token_header(headers, "tok");

    ASSERT_TRUE(client.get(cloud.base_url() + "/health"));  // leaves a kept-alive connection
    auto ok = client.post_json(cloud.base_url() + "/v1/sync", "{}", headers);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok.answer->status, 200);
    auto dropped = client.post_json(cloud.base_url() + "/v1/sync", "{}", headers);
    EXPECT_FALSE(dropped);
    EXPECT_FALSE(dropped.error.empty());
    auto sent = cloud.requests_to("/v1/sync");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("X-Korvel-Sync-Token"), "tok");
}

TEST(CloudHttpClient, RequestsThatCannotBeBuiltFailWithoutTraffic) {
    testsupport::FakeCloud cloud;
    const auto& client = cloud_http_client();
    std::vector<std::string> bad_token;
    set_sync_token_header(bad_token, "tok\nX-Other: 1");
    EXPECT_FALSE(client.post_json(cloud.base_url() + "/v1/sync", "{}", bad_token));
    EXPECT_FALSE(client.get(cloud_base("Not configured (Local-Only)") + "/health"));
    EXPECT_FALSE(client.get("ftp://127.0.0.1:" + std::to_string(cloud.port()) + "/health"));
    EXPECT_TRUE(cloud.requests().empty());
    EXPECT_EQ(cloud_base("http://h///"), "http://h");
    EXPECT_EQ(cloud_base("http://h/ "), "http://h/ ");
}

}  // namespace
}  // namespace korvel::sync
