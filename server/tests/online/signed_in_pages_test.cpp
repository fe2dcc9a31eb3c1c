// The kitchen display and online orders pages over HTTP: who may open them, and the frame
// and page parts they are served with.
#include "online_venue.hpp"

namespace korvel::online_test {
namespace {

// Opens /kds and /online as different members and checks either the redirect or telling pieces of
// the page. staff() takes the rights by position, and the redirect cases show their order: the
// first leads to "/", the second to "/online", the third to "/kds", and a member with only the
// last two lands on "/reports". Settings changed by SQL take effect only once the settings cache
// is dropped.
class SignedInPages : public OnlineVenue {
protected:
    HttpResponse get(const std::string& target, const std::string& who = "") {
        return testsupport::http_get(url(), target, session(who));
    }
    static bool has(const std::string& html, const std::string& part) {
        return html.find(part) != std::string::npos;
    }
};

TEST_F(SignedInPages, RefusedStaffGoToTheirFirstModule) {
    staff("Kasa", true, true, false, false, false);
    staff("Paket", false, true, false, false, false);
    staff("Usta", false, false, true, false, false);
    staff("Muhasebe", false, false, false, true, true);
    struct Case {
        // The target is the first module the member may open: Kasa holds the first two rights and
        // goes to "/", Paket only the second and goes to "/online".
        std::string page, who, location;
    } cases[] = {
        {"/kds", "Kasa", "/"},          {"/kds", "Paket", "/online"},
        {"/kds", "Muhasebe", "/reports"}, {"/online", "Usta", "/kds"},
        {"/online", "Muhasebe", "/reports"},
    };
    for (const Case& c : cases) {
        auto r = get(c.page, c.who);
        EXPECT_EQ(r.status, 303) << c.page << " " << c.who;
        EXPECT_EQ(r.header("Location"), c.location) << c.page << " " << c.who;
    }
    // With the module off even the kitchen's own staff is turned away, and not to "/kds".
    exec("UPDATE pos_settings SET kds_enabled = 0");
    db::invalidate_settings_cache(db);
    // Sending Usta to "/kds" from "/kds" would redirect without end, so the answer falls back to
    // "/".
    EXPECT_EQ(get("/kds", "Usta").header("Location"), "/");
    EXPECT_EQ(get("/online", "Usta").header("Location"), "/kds");
    // Switched back on and the cache dropped again, so the row and the cached settings agree when
    // the test ends.
    exec("UPDATE pos_settings SET kds_enabled = 1");
    db::invalidate_settings_cache(db);
}

TEST_F(SignedInPages, KitchenDisplayPage) {
    // The station is trimmed and compared without regard to case, so " ALL " selects the All
    // Stations tab.
    auto r = get("/kds?station=%20ALL%20");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(has(r.body, "<title>Korvel — Kitchen Display</title>"));
    EXPECT_TRUE(has(r.body, "data-active-table-id=\"0\" data-enable-sse=\"true\""));
    EXPECT_TRUE(has(r.body, "id=\"kds-board\""));
    EXPECT_TRUE(has(r.body, "class=\"kds-tab active\" href=\"/kds\">All Stations"));
    EXPECT_TRUE(has(r.body, "No Active Kitchen Tickets"));
    EXPECT_TRUE(has(r.body, "LOCAL ("));
    // A station given twice is refused rather than one of them being picked.
    EXPECT_EQ(get("/kds?station=Bar&station=Kitchen").status, 400);
    EXPECT_EQ(testsupport::http_get(url(), "/kds").status, 303);  // no business session
}

TEST_F(SignedInPages, OnlineTerminalPage) {
    insert("INSERT INTO online_orders (order_type, customer_name, customer_phone, status, items_json, "
        "created_at, updated_at) VALUES ('Pickup', 'Deniz', '0555', 'new', '[]', 'c', 'u')");
    auto r = get("/online");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(has(r.body, "<title>Korvel - Online Orders</title>"));
    EXPECT_TRUE(has(r.body, "data-enable-sse=\"true\""));
    EXPECT_TRUE(has(r.body, "id=\"online-terminal\""));
    // The order reaches the page as JSON data, so the key and value are matched in that form.
    EXPECT_TRUE(has(r.body, R"("customer_name":"Deniz")"));
    EXPECT_TRUE(has(r.body, "var storefrontLink = \"/order\";"));
    EXPECT_TRUE(has(r.body, "LOCAL ("));
}

}  // namespace
}  // namespace korvel::online_test
