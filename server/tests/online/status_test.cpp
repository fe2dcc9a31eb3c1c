// The online orders terminal's JSON endpoints over HTTP: status changes and the storefront
// pull's order list.
#include "online_venue.hpp"

namespace korvel::online_test {
namespace {

// Inserts online orders by SQL, changes their status over HTTP and reads back the row, the reply
// and the announcements; the pull test compares a whole order in the reply. online_order() gives
// each row the same content and times, so a test can tell what a request changed. The refusal
// tests also check that the row or the event list stayed as it was.
class OnlineStatus : public OnlineVenue {
protected:
    // The amounts agree with each other: 2 x 500 is the line total 10.00, and 1000 + 100 makes
    // 1100. Both times are fixed in the past, which lets a test see that updated_at was rewritten.
    std::int64_t online_order(const std::string& status = "new") {
        return insert(
            "INSERT INTO online_orders (order_type, customer_name, customer_phone, status, "
            "payment_method, subtotal_cents, tax_cents, total_cents, items_json, created_at, "
            "updated_at) VALUES ('Pickup', 'Deniz', '0555', ?1, 'Card', 1000, 100, 1100, "
            "'[{\"name\":\"Çay\",\"options_text\":\"\",\"station\":\"Bar\",\"quantity\":2,"
            "\"unit_price_cents\":500,\"line_total\":\"10.00\"}]', '2026-01-05T09:00:00Z', "
            "'2026-01-05T09:00:00Z')",
            status);
    }
    std::string status_path(std::int64_t id) { return "/api/online/" + std::to_string(id) + "/status"; }
};

TEST_F(OnlineStatus, AnyOfTheFiveStatusesIsSetAndAnnounced) {
    std::int64_t id = online_order("cancelled");
    // No order of steps is enforced: a completed order goes back to preparing. The repeated
    // "preparing" shows that setting the status it already has is still accepted and announced.
    for (const char* status : {"new", "completed", "preparing", "preparing", "out_for_delivery",
                               "cancelled"}) {
        auto r = post_json(status_path(id), R"({"status":")" + std::string(status) + R"(","note":"x"})");
        EXPECT_EQ(r.status, 200) << status;
        EXPECT_EQ(r.body, R"({"ok":true})");
        EXPECT_EQ(text("SELECT status FROM online_orders WHERE id = ?1", id), status);
        EXPECT_EQ(events(), std::vector<std::string>{"online_updated"}) << status;
    }
    EXPECT_NE(text("SELECT updated_at FROM online_orders WHERE id = ?1", id), "2026-01-05T09:00:00Z");
}

TEST_F(OnlineStatus, BadStatusesUnknownOrdersAndMissingRights) {
    std::int64_t id = online_order();
    // The match is exact: a capital letter, a leading blank, a word outside the five and an empty
    // string are each refused.
    for (const char* status : {"Preparing", " new", "ready", ""}) {
        auto r = post_json(status_path(id), R"({"status":")" + std::string(status) + R"("})");
        EXPECT_EQ(r.status, 400) << status;
        EXPECT_EQ(r.body, R"({"error":"Invalid order or status"})");
    }
    // No order has this id; the reply is the same as for a bad status, so the caller cannot tell
    // the two apart.
    auto r = post_json(status_path(id + 1000), R"({"status":"new"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"Invalid order or status"})");
    // A number where text is required is refused as well.
    EXPECT_EQ(post_json(status_path(id), R"({"status":1})").status, 400);

    // Paket has the right to the online module alone, which is not enough to change a status.
    staff("Paket", false, true, false, false, false);
    r = post_json(status_path(id), R"({"status":"completed"})", "Paket");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(text("SELECT status FROM online_orders WHERE id = ?1", id), "new");
    // The list was not read before, so it also covers the bad statuses and the unknown order
    // above.
    EXPECT_TRUE(events().empty());
    // Without a business session the gate stops the request.
    EXPECT_EQ(testsupport::http_post_json(url(), status_path(id), R"({"status":"new"})").status, 401);
}

TEST_F(OnlineStatus, PullAnswersTheCurrentList) {
    auto r = post_json("/api/online/pull-storefront", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true,"orders":[]})");

    std::int64_t id = online_order();
    // A completed order stays in the list; the pull does not filter by status.
    online_order("completed");
    r = post_json("/api/online/pull-storefront", "");
    auto doc = nlohmann::json::parse(r.body);
    ASSERT_EQ(doc["orders"].size(), 2u);
    // Both rows have the same created_at, so it is the later insert that comes first and `id` sits
    // at index 1.
    EXPECT_EQ(doc["orders"][1]["id"], id);  // newest first
    // nlohmann::json keeps object keys sorted, so the dump is alphabetical whatever order the
    // server wrote them in. Cents come back as display text: 1000 as "10.00", 100 as "1.00".
    EXPECT_EQ(doc["orders"][1].dump(),
              R"({"created_at":"2026-01-05T09:00:00Z","customer_name":"Deniz","customer_phone":"0555",)"
              R"("delivery_address":"","id":)" + std::to_string(id) +
              R"(,"items":[{"line_total":"10.00","name":"Çay","options_text":"","quantity":2,)"
              R"("station":"Bar","unit_price_cents":500}],"note":"","order_type":"Pickup",)"
              R"("payment_method":"Card","status":"new","subtotal_display":"10.00",)"
              R"("tax_display":"1.00","total_display":"11.00"})");

    // A member who may use the terminal but not the online module gets nothing.
    staff("Kasa", true, false, false, false, false);
    r = post_json("/api/online/pull-storefront", "", "Kasa");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "");
}

}  // namespace
}  // namespace korvel::online_test
