// Two installations of one business and the cloud storefront: the one that signs in to a
// business another installation already serves leaves its storefront orders to that one.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "db/storefront.hpp"
#include "support/child_process.hpp"
#include "support/fake_cloud.hpp"
#include "sync/cloud_http.hpp"
#include "sync/event_catch_up.hpp"
#include "sync/storefront_pull.hpp"

namespace korvel::testing {
namespace {

using nlohmann::json;
using testsupport::FakeReply;

constexpr const char* kEvents = "/v1/venues/demo-restoran/events";
constexpr const char* kOrders = "/v1/venues/demo-restoran/storefront/orders";

std::int64_t value(const db::Db& d, const std::string& sql) {
    auto c = db::lock_conn(d);
    return c->query_int64(sql);
}

TEST(StorefrontIntake, TwoInstallationsOfOneBusinessImportAnOrderOnce) {
    testsupport::TempDir dir("korvel_intake");
    testsupport::FakeCloud cloud;
    // The first installation finds the business's cloud empty; the second finds a sale the
    // first one made.
    cloud.reply("GET", kEvents, FakeReply::json(200, R"({"events":[],"has_more":false})"));
    cloud.reply("GET", kEvents,
                FakeReply::json(200, json({{"events", json::array({{{"id", 1},
                                                                    {"event_id", "ev-of-the-first"},
                                                                    {"event_type", "order_closed"},
                                                                    {"total_cents", 450},
                                                                    {"created_at", "2026-01-05T09:00:00Z"},
                                                                    {"payload", json::object()}}})},
                                           {"has_more", false}})
                                         .dump()));
    cloud.reply("GET", kOrders,
                FakeReply::json(200, R"({"orders":[{"id":77,"customer_name":"Ece","total_cents":1000}]})"));
    cloud.reply("POST", std::string(kOrders) + "/77/ack", FakeReply::json(200, "{}"));

    auto installation = [&](const char* name) {
        db::Db d = db::open_database((dir.path / name).string());
        auto c = db::lock_conn(d);
        c->exec("DELETE FROM printers");  // nothing to print to
        return d;
    };
    db::Db first = installation("first.db");
    db::Db second = installation("second.db");
    const auto client = sync::cloud_http_client();
    // Each installation's sign-in catches up first.
    sync::catch_up_cloud_events(client, cloud.base_url(), "demo-restoran", "tok", first, nullptr);
    sync::catch_up_cloud_events(client, cloud.base_url(), "demo-restoran", "tok", second, nullptr);
    EXPECT_TRUE(db::takes_storefront_orders(first));
    EXPECT_FALSE(db::takes_storefront_orders(second));

    for (int round = 0; round < 2; ++round) {
        for (const db::Db* d : {&first, &second})
            sync::pull_storefront_orders(client, cloud.base_url(), "demo-restoran", "tok", *d,
                                         nullptr);
    }
    EXPECT_EQ(value(first, "SELECT COUNT(*) FROM online_orders WHERE external_order_id = '77'"), 1);
    EXPECT_EQ(value(second, "SELECT COUNT(*) FROM online_orders"), 0);
    // The second neither fetched nor acknowledged anything: one fetch and one acknowledgement
    // per pull of the first.
    EXPECT_EQ(cloud.requests_to(kOrders).size(), 2u);
    EXPECT_EQ(cloud.requests_to(std::string(kOrders) + "/77/ack").size(), 2u);

    // A choice once made stays: staff switch it, not a later catch-up.
    db::set_takes_storefront_orders(second, true);
    sync::catch_up_cloud_events(client, cloud.base_url(), "demo-restoran", "tok", second, nullptr);
    EXPECT_TRUE(db::takes_storefront_orders(second));
}

}  // namespace
}  // namespace korvel::testing
