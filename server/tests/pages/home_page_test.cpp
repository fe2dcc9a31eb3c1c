// The home page and the page frame it shares with every module page, over HTTP.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "app/render.hpp"
#include "support/http_client.hpp"
#include "venue_pages.hpp"

namespace korvel::testing {
namespace {

// The links of the elements whose class attribute starts with `cls`, in page order.
std::vector<std::string> hrefs(const std::string& html, const std::string& cls) {
    std::vector<std::string> out;
    // `cls` goes into the pattern as it is, so it must hold no regex characters. More classes may
    // follow it, but href has to come directly after the class attribute.
    std::regex re("<a class=\"" + cls + "[^\"]*\" href=\"([^\"]*)\"");
    for (std::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

class HomePage : public VenuePages {
protected:
    // Runs SQL on the accounts database, which is separate from the venue's own that exec writes
    // to. The running server shares this connection, so the slot's mutex is held for the whole
    // statement.
    void accounts_exec(const std::string& sql) {
        auto& acc = server.state().accounts;
        std::lock_guard<std::mutex> lk(acc.slot->mutex);
        acc.slot->conn.exec(sql);
    }
};

TEST_F(HomePage, TilesAndShortcutsFollowRightsAndModules) {
    // The expected tiles combine rights with module switches. The Waiter has the kds right but no
    // tile while that module is off; the two Auditor rows differ only in the cash module. The cash
    // register shows for staff with pos or reports, and not for the Chef, who has kds alone.
    struct Case {
        std::string role;
        int pos, online, kds, reports, settings, kds_module, cash_module;
        std::vector<std::string> tiles;
    } cases[] = {
        {"Manager", 1, 1, 1, 1, 1, 1, 1,
         {"/terminal", "/online", "/kds", "/reports", "/cash-register", "/settings", "/support"}},
        {"Nobody", 0, 0, 0, 0, 0, 1, 1, {"/support"}},
        {"Waiter", 1, 1, 1, 0, 0, 0, 1, {"/terminal", "/online", "/cash-register", "/support"}},
        {"Auditor", 0, 0, 0, 1, 0, 1, 1, {"/reports", "/cash-register", "/support"}},
        {"Auditor", 0, 0, 0, 1, 0, 1, 0, {"/reports", "/support"}},
        {"Chef", 0, 0, 1, 0, 0, 1, 1, {"/kds", "/support"}},
    };
    for (const auto& c : cases) {
        // Staff are cleared for each case because every case adds its member under the same name,
        // "S".
        exec("DELETE FROM staff_members; UPDATE pos_settings SET kds_enabled = " +
             std::to_string(c.kds_module) + ", cash_register_enabled = " +
             std::to_string(c.cash_module) + " WHERE id = 1");
        staff("S", c.role, c.pos, c.online, c.kds, c.reports, c.settings);
        auto r = get("/", "S");
        ASSERT_EQ(r.status, 200) << c.role;
        // Comparing whole vectors checks the order and the absence of extra tiles as well as the
        // presence of the expected ones.
        EXPECT_EQ(hrefs(r.body, "home-tile"), c.tiles) << c.role;
        // The shortcuts are the tiles without the last one, /support. Each case must therefore end
        // with /support; for Nobody the list becomes empty.
        std::vector<std::string> shortcuts(c.tiles.begin(), c.tiles.end() - 1);
        EXPECT_EQ(hrefs(r.body, "nav-icon-btn"), shortcuts) << c.role;
        EXPECT_EQ(r.body.find("nav-icon-btn active"), std::string::npos) << c.role;
    }
}

TEST_F(HomePage, FrameShowsEscapedStaffAndTheLocalBadge) {
    // Two of the three outbox rows are unsynced, and only those are counted in the badge, hence
    // LOCAL (2).
    exec("DELETE FROM staff_members; DELETE FROM sync_outbox;"
         "INSERT INTO sync_outbox (event_id, event_type, payload_json, synced, created_at) VALUES"
         " ('e1', 'x', '{}', 0, 'x'), ('e2', 'x', '{}', 0, 'x'), ('e3', 'x', '{}', 1, 'x')");
    staff("Ayla", "Manager", 1, 1, 1, 1, 1);
    // The name holds all five characters that HTML escapes, and the last argument sets a PIN,
    // which the page reveals only as data-has-pin.
    staff("Ali <b>\"&'", "Wai<ter>", 1, 0, 0, 0, 0, "1234");
    auto r = get("/", "Ayla");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    const std::string& h = r.body;
    EXPECT_TRUE(has(h, "<title>Demo Restoran — Home</title>")) << h.substr(0, 2000);
    EXPECT_TRUE(has(h, "data-active-table-id=\"0\" data-enable-sse=\"false\" data-lang=\"tr\""));
    EXPECT_TRUE(has(h, "<option value=\"Ayla\" data-role=\"Manager\" data-has-pin=\"false\" selected>Ayla (Manager)</option>"));
    EXPECT_TRUE(has(h, "<option value=\"Ali &lt;b&gt;&quot;&amp;&apos;\" data-role=\"Wai&lt;ter&gt;\" "
                       "data-has-pin=\"true\">Ali &lt;b&gt;&quot;&amp;&apos; (Wai&lt;ter&gt;)</option>"));
    // The search includes the quote, so it looks for this member's raw name and not for bold tags
    // in general.
    EXPECT_EQ(h.find("<b>\""), std::string::npos);
    EXPECT_TRUE(has(h, "title=\"Active Staff / Role (Manager)\""));
    EXPECT_TRUE(has(h, "<span id=\"sync-status-text\">LOCAL (2)</span>"));
    EXPECT_EQ(h.find("← Home"), std::string::npos);   // the home page has no back link
    EXPECT_EQ(h.find("branch-select"), std::string::npos);  // a single branch
    // The version queries are part of the match, so changing one in the page frame means changing
    // it here too.
    for (const char* part : {"dialog id=\"pin-dialog\"", "dialog id=\"update-dialog\"",
                             "id=\"korvel-nav-loader\"", "<form method=\"post\" action=\"/logout\"",
                             "<script src=\"/static/js/i18n.js?v=20261210\"></script>",
                             "<script src=\"/static/js/core.js?v=20261210\" defer></script>",
                             "<script src=\"/static/js/terminal.js?v=20261209\" defer></script>",
                             "<script src=\"/static/js/settings.js?v=20261208\" defer></script>",
                             "korvel_global_ui_prefs"})
        EXPECT_TRUE(has(h, part));
}

TEST_F(HomePage, BranchSelectorMarksTheSessionBranch) {
    // The branch list is JSON on the business's account row. The session belongs to demo-restoran,
    // so that option is the one expected to be selected.
    accounts_exec(
        "UPDATE businesses SET branches_json = '[{\"name\":\"Merkez & Co\",\"slug\":\"demo-restoran\"},"
        "{\"name\":\"Kadıköy\",\"slug\":\"demo-kadikoy\"}]' WHERE slug = 'demo-restoran'");
    auto r = get("/");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(has(r.body, "<select id=\"branch-select\" aria-label=\"Şube Seç\" title=\"Şube Değiştir\">"));
    EXPECT_TRUE(has(r.body, "<option value=\"demo-restoran\" selected>Merkez &amp; Co</option>"));
    // The tag closes right after the value, which shows that the other branch is not marked as
    // selected.
    EXPECT_TRUE(has(r.body, "<option value=\"demo-kadikoy\">Kadıköy</option>"));
}

TEST_F(HomePage, UnfinishedSetupSendsOnlySettingsStaffToTheWizard) {
    staff("Garson", "Waiter", 1, 1, 1, 0, 0);
    exec("UPDATE pos_settings SET setup_completed = 0 WHERE id = 1");
    auto manager = get("/", "Manager Ayla");
    EXPECT_EQ(manager.status, 303);
    EXPECT_EQ(manager.header("Location"), "/setup");
    // Staff without the settings right get the home page even though setup is unfinished, since
    // only settings staff are sent to the wizard.
    EXPECT_EQ(get("/", "Garson").status, 200);

    exec("DELETE FROM pos_settings");  // no row counts as completed
    auto r = get("/", "Manager Ayla");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(has(r.body, "<title>Demo Restoran — Home</title>"));
}

TEST_F(HomePage, StarterMenusOnlyForAnEmptyMenuAndSettingsStaff) {
    staff("Garson", "Waiter", 1, 1, 1, 0, 0);
    // The menu must still be empty here, as the forms depend on that; the item added further down
    // is enough to remove them.
    auto manager = get("/", "Manager Ayla").body;
    for (const char* key : {"cafe", "restaurant", "pizzeria"})
        EXPECT_TRUE(has(manager, std::string("<form method=\"post\" action=\"/settings/menu/starter\">"
                                             "<input type=\"hidden\" name=\"template_key\" value=\"") +
                                     key + "\">"));
    EXPECT_EQ(get("/", "Garson").body.find("template_key"), std::string::npos);
    item("Çay", "Drinks", 1500);
    EXPECT_EQ(get("/", "Manager Ayla").body.find("template_key"), std::string::npos);
}

TEST(SyncBadge, ConnectedWhenCloudIsOnAndTheBusinessHasAToken) {
    // This test starts its own server because the sync address has to be in the environment
    // options before the server is constructed.
    testsupport::TestServerOptions options;
    options.env["KORVEL_SYNC_API_URL"] = "http://127.0.0.1:9";  // nothing listens there
    testsupport::TestServer server(options);
    {
        // The inner block releases the accounts mutex before the request is sent, so the server is
        // free to take it while answering.
        auto& acc = server.state().accounts;
        std::lock_guard<std::mutex> lk(acc.slot->mutex);
        // The token is stored with blanks around it and must still count as one.
        acc.slot->conn.exec("UPDATE businesses SET sync_token = ' tok ' WHERE slug = 'demo-restoran'");
    }
    // Setup is marked as completed so that the request gets the page and not a redirect to /setup;
    // if it is redirected after all, the assertion prints the target.
    db::lock_conn(server.state().db)->exec("UPDATE pos_settings SET setup_completed = 1");
    auto biz = server.business_cookie("demo-restoran");
    auto r = testsupport::http_get(server.base_url(), "/", {testsupport::cookie_header({biz})});
    ASSERT_EQ(r.status, 200) << r.header("Location").value_or("");
    // The text is cut at the bracket because the number of waiting events is not fixed here.
    EXPECT_TRUE(has(r.body, "<span id=\"sync-status-text\">SYNC ("));
}

TEST(PageTemplates, AnUnknownTemplateAnswersTemplateError) {
    // An empty View means that these templates must render even when none of their values are
    // supplied.
    for (const char* name : {"home", "terminal", "partials/cart", "partials/tables_grid"})
        EXPECT_EQ(app::render_page(name, app::View{}).status, 200) << name;
    auto r = app::render_page("no-such-page", app::View{});
    EXPECT_EQ(r.status, 500);
    // Only the start of the message is compared, as the rest depends on the template engine's
    // error.
    EXPECT_EQ(r.body.rfind("Template error: ", 0), 0u) << r.body;
}

}  // namespace
}  // namespace korvel::testing
