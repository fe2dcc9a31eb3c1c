// The session gate, the business cookie and the staff PIN choice over real HTTP.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <regex>

#include "accounts/staff.hpp"
#include "db/db.hpp"
#include "http/types.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

using namespace korvel;
using namespace korvel::testsupport;

namespace {

// A server whose demo business has, besides the seeded manager without PIN, a waiter with a
// PIN and a kitchen member whose only right is the kitchen display.
struct Venue {
    // server must stay declared above biz: members are initialised in declaration order, and biz
    // is obtained by a call on server.
    TestServer server;
    std::pair<std::string, std::string> biz = server.business_cookie("demo-restoran");

    // The last five values of each row are the rights in the order of the column list. Ayşe's 1,
    // 1, 1, 0, 0 grants pos, online and kds but neither reports nor settings, which the staff
    // choice test asserts one by one.
    Venue() {
        // The demo business's database is the default database's file: one handle for both.
        db::lock_conn(server.state().db)
            ->exec("INSERT INTO staff_members (name, role, pin, active, can_pos, can_online, "
                   "can_kds, can_reports, can_settings) VALUES "
                   "('Ayşe', 'Waiter', '2468', 1, 1, 1, 1, 0, 0),"
                   "('Mutfak', 'Kitchen', '55', 1, 0, 0, 1, 0, 0)");
    }

    // Appends the business cookie to a copy of extra, so a caller that passes its jar's header, as
    // the refusal loop does, sends that cookie twice.
    HttpResponse choose(const std::string& json, const HeaderList& extra = {}) {
        HeaderList h = extra;
        h.push_back(cookie_header({biz}));
        return http_post_json(server.base_url(), "/api/session/staff", json, h);
    }

    // The staff context a later request with these cookies gets.
    accounts::StaffSession session_for(const CookieJar& jar) {
        // No HTTP round trip: the request is built in memory and handed to staff_session directly.
        // That lets a test read all rights of the session, which the answer to the staff choice
        // does not list.
        http::Request req;
        req.path = "/";
        auto [name, value] = jar.header();
        req.headers.push_back({name, value});
        return accounts::staff_session(server.state(), req);
    }
};

}  // namespace

// Every answer has a Date. What lies behind the business cookie (pages, data, the CSV export,
// the backup) and the orders on public paths are never stored by a cache, refusals included;
// the static files keep their own caching.
TEST(SessionOverHttp, AnswersCarryADateAndTheVenuesDataIsNotStored) {
    Venue v;
    const auto biz = cookie_header({v.biz});
    // Without the cookie a page such as /terminal is refused by a redirect and an API path by 401,
    // and both refusals still have to say no-store.
    struct Case {
        const char* method;
        const char* target;
        bool with_cookie;
        int status;
        const char* cache_control;  // nullptr: none
    } cases[] = {
        {"GET", "/", true, 303, "no-store"},  // to the staff choice or the set-up
        {"GET", "/api/payments/recent", true, 200, "no-store"},
        {"GET", "/reports/export.csv", true, 200, "no-store"},
        {"GET", "/settings/backup/download", true, 200, "no-store"},
        {"GET", "/no-such-page", true, 404, "no-store"},
        {"GET", "/terminal", false, 303, "no-store"},
        {"GET", "/api/payments/recent", false, 401, "no-store"},
        {"POST", "/api/public/order", false, 400, "no-store"},
        {"GET", "/api/kds/tickets", false, 200, "no-store"},
        {"GET", "/static/js/core.js", false, 200, "public, max-age=3600"},
        {"GET", "/login", false, 200, nullptr},
    };
    // regex_match needs the whole value to fit, so "Mon, 01 Jan 2024 00:00:00 GMT" passes while a
    // day written as "1" or an offset in place of GMT fails.
    const std::regex imf(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        HeaderList h;
        if (c.with_cookie) h.push_back(biz);
        if (std::string(c.method) == "POST") h.emplace_back("Content-Type", "application/json");
        auto r = http_request(v.server.base_url(), c.method, c.target,
                              std::string(c.method) == "POST" ? "{}" : "", h);
        EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
        // An absent Date becomes an empty string, which the pattern rejects, so a missing header
        // fails here like a malformed one.
        EXPECT_TRUE(std::regex_match(r.header("Date").value_or(""), imf))
            << r.header("Date").value_or("(no Date)");
        // Absence is compared as the text "(none)" on both sides. The /login row can thus demand
        // that there is no Cache-Control at all, and a null pointer never reaches the string
        // comparison.
        EXPECT_EQ(r.header("Cache-Control").value_or("(none)"),
                  c.cache_control ? c.cache_control : "(none)");
    }
}

// The cookies tried are the bare slug, the slug with a shortened last part, and one made for the
// slug nobody. Pages are refused with 303 to /login, while API and partial paths get a plain 401.
TEST(SessionOverHttp, ForgedBusinessCookieIsRefusedAndAGenuineOneAdmitted) {
    TestServer server;
    const auto& url = server.base_url();
    auto genuine = server.business_cookie("demo-restoran");
    struct Case {
        std::string cookie;
        std::string target;
        int status;
    } cases[] = {
        {"korvel_biz=demo-restoran", "/", 303},
        {"korvel_biz=demo-restoran", "/api/payments/recent", 401},
        {"korvel_biz=demo-restoran." + genuine.second.substr(genuine.second.rfind('.') + 1, 10),
         "/partials/tables", 401},
        {"korvel_biz=" + server.business_cookie("nobody").second, "/terminal", 303},
    };
    for (const auto& c : cases) {
        HeaderList h;
        if (!c.cookie.empty()) h.emplace_back("Cookie", c.cookie);
        auto r = http_get(url, c.target, h);
        EXPECT_EQ(r.status, c.status) << c.cookie << " " << c.target;
        // A forged cookie is refused without being removed, unlike the cookies of the cloud case
        // further down.
        EXPECT_TRUE(r.body.empty());
        EXPECT_TRUE(r.headers_named("Set-Cookie").empty());
        if (c.status == 303) {
            EXPECT_EQ(r.header("Location"), "/login");
        }
    }
    // With the genuine cookie the gate lets the request through to the router.
    auto through = http_get(url, "/no-such-page", {cookie_header({genuine})});
    // The 404 is the proof of admission, because a refused page request would have ended in 303.
    EXPECT_EQ(through.status, 404);
    auto login = http_get(url, "/login?next=/x");
    // Refused pages are sent to /login, so a redirect from there for a visitor without a cookie
    // would lead round in a circle.
    EXPECT_NE(login.status, 303);
}

TEST(SessionOverHttp, StaffPinChoiceSetsProtectedCookiesAndTheRightsFollow) {
    Venue v;
    CookieJar jar;
    jar.cookies.push_back(v.biz);

    // Before anyone is chosen the seeded manager (no PIN) acts.
    EXPECT_EQ(v.session_for(jar).role, "Manager");

    // The blanks around both values are deliberate: they have to match the stored 'Ayşe' and
    // '2468'.
    auto r = v.choose(R"({"name": "  Ayşe ", "pin": " 2468 "})");
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = nlohmann::json::parse(r.body);
    EXPECT_EQ(body, nlohmann::json::parse(R"({"ok": true, "role": "Waiter", "home": "/"})"));
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    auto sc = r.headers_named("Set-Cookie");
    // Fatal on a wrong count, since the two entries are indexed next. Their order, staff before
    // role, is part of what is checked.
    ASSERT_EQ(sc.size(), 2u);
    EXPECT_EQ(sc[0].rfind("korvel_staff=", 0), 0u);
    EXPECT_EQ(sc[1].rfind("korvel_role=", 0), 0u);
    for (const auto& c : sc) EXPECT_NE(c.find("; Path=/; Max-Age=31536000"), std::string::npos);
    // Takes over the new cookies as a browser would. Without this step the jar would hold the
    // business cookie alone and session_for would still report the manager.
    jar.update(r);
    EXPECT_NE(*jar.get("korvel_staff"), "Ayşe");  // protected, not plain

    auto s = v.session_for(jar);
    EXPECT_EQ(s.staff_name, "Ayşe");
    EXPECT_EQ(s.role, "Waiter");
    EXPECT_TRUE(s.can_pos && s.can_online && s.can_kds);
    EXPECT_FALSE(s.can_reports || s.can_settings);

    // Refusals: same 401, nothing set, the earlier choice stays.
    for (const char* bad : {R"({"name": "Ayşe", "pin": "24680"})", R"({"name": "Ayşe", "pin": null})",
                            R"({"name": "Ayşe", "pin": ""})", R"({"name": "Ayşe"})",
                            R"({"name": "ayşe", "pin": "2468"})", R"({"name": "Nobody"})"}) {
        // The right PIN with a digit added, a null, empty or absent PIN, the name in lower case
        // and an unknown name all get the same text, so the answer does not tell which part was
        // wrong.
        auto no = v.choose(bad, {jar.header()});
        EXPECT_EQ(no.status, 401) << bad;
        EXPECT_EQ(nlohmann::json::parse(no.body),
                  nlohmann::json::parse(R"({"error": "Invalid password / PIN"})"));
        // The jar is not updated from refusals, so only this check would notice one that clears or
        // replaces the staff cookie.
        EXPECT_TRUE(no.headers_named("Set-Cookie").empty());
    }
    EXPECT_EQ(v.session_for(jar).staff_name, "Ayşe");

    auto k = v.choose(R"({"name": "Mutfak", "pin": "55"})");
    ASSERT_EQ(k.status, 200);
    // The start page follows the rights: Ayşe was sent to "/", the member with only can_kds goes
    // to the kitchen display.
    EXPECT_EQ(nlohmann::json::parse(k.body)["home"], "/kds");

    // This member has no PIN to get wrong, so the 400 comes from the type of the value alone.
    auto m = v.choose(R"({"name": "Yönetici", "pin": 12})");  // a number is not a PIN text
    EXPECT_EQ(m.status, 400);
    // A missing name and a name given twice both fail while the body is being read, hence 400 and
    // not the 401 of a wrong PIN.
    for (const char* bad : {R"({"pin": "1"})", R"({"name": "A", "name": "B"})"}) {
        auto e = v.choose(bad);
        EXPECT_EQ(e.status, 400) << bad;
        EXPECT_EQ(e.body.rfind("Json deserialize error: ", 0), 0u) << e.body;
    }
    // For a member without a PIN, whatever text is sent as one is ignored.
    EXPECT_EQ(v.choose(R"({"name": "Yönetici", "pin": "anything"})").status, 200);
}

TEST(SessionOverHttp, BusinessWhoseDatabaseCannotOpenGets500NeverTheDefault) {
    TestServer server;
    // A file where the business database's folder should be.
    std::ofstream(server.data_dir() / "blocked");
    // The row has to exist before the cookie is used, so that the request fails on opening the
    // database and not on an unknown business.
    server.state().accounts.slot->conn.exec(
        "INSERT INTO businesses (name, slug, email, password, db_path, created_at) VALUES "
        "('Broken', 'broken', 'b@x', '', 'blocked/biz.db', 't')");
    // Yönetici exists in the default database and needs no PIN, so a silent fallback to that
    // database would show up here as a 200.
    auto r = http_post_json(server.base_url(), "/api/session/staff", R"({"name": "Yönetici"})",
                            {cookie_header({server.business_cookie("broken")})});
    EXPECT_EQ(r.status, 500);
    EXPECT_FALSE(r.body.empty());
    EXPECT_TRUE(r.headers_named("Set-Cookie").empty());
    // The server is still running at this point, so the log line must have reached the file by the
    // time the answer arrives.
    std::ifstream log(server.base_dir() / "logs" / "korvel.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Failed to open business database for broken"), std::string::npos)
        << text;
}

// Yönetici needs no PIN, which leaves the missing business cookie as the reason for the 401. The
// empty body tells this refusal from that of a wrong PIN, which carries a JSON error.
TEST(SessionOverHttp, StaffChoiceNeedsABusinessSession) {
    TestServer server;
    auto r = http_post_json(server.base_url(), "/api/session/staff", R"({"name": "Yönetici"})");
    EXPECT_EQ(r.status, 401);
    EXPECT_TRUE(r.body.empty());
}

TEST(SessionOverHttp, CloudOnlineRefusesABusinessWithoutTokenAndRemovesItsCookies) {
    TestServerOptions options;
    // Must be set before the TestServer is constructed, which takes the options. The URL alone
    // switches sync on, and the state starts out as online.
    options.env["KORVEL_SYNC_API_URL"] = "https://cloud.invalid";
    TestServer server(options);
    EXPECT_TRUE(server.state().sync.enabled);
    EXPECT_TRUE(server.state().sync.is_online());
    EXPECT_EQ(server.state().cloud_api_url, "https://cloud.invalid");
    auto biz = server.business_cookie("demo-restoran");  // the demo business has no token
    auto page = http_get(server.base_url(), "/terminal", {cookie_header({biz})});
    EXPECT_EQ(page.status, 303);
    // Removal shows as a cookie set to an empty value; the page refusal does this for the business
    // and the staff cookie.
    EXPECT_EQ(page.set_cookie("korvel_biz"), "");
    EXPECT_EQ(page.set_cookie("korvel_staff"), "");
    auto api = http_get(server.base_url(), "/api/payments/recent", {cookie_header({biz})});
    EXPECT_EQ(api.status, 401);
    EXPECT_EQ(api.headers_named("Set-Cookie").size(), 1u);

    // The flag is shared with the running server, so the next request sees it without a restart.
    // Offline, the same cookie without a token is admitted and reaches the router's 404.
    server.state().sync.online->store(false);  // as the sync worker would on a failed push
    auto offline = http_get(server.base_url(), "/no-such-page", {cookie_header({biz})});
    EXPECT_EQ(offline.status, 404);
}

TEST(SessionOverHttp, CloudUrlIsKeptAsConfiguredBlanksIncluded) {
    TestServerOptions options;
    options.env["KORVEL_SYNC_API_URL"] = " https://cloud.invalid ";
    TestServer server(options);
    EXPECT_EQ(server.state().cloud_api_url, " https://cloud.invalid ");
    // Sync counts as configured although no cloud call is allowed: the two questions are answered
    // separately.
    EXPECT_TRUE(server.state().sync.enabled);
    EXPECT_FALSE(server.state().cloud_calls_allowed());  // the leading blank fails the prefix test
}

TEST(SessionOverHttp, StateOfALocalServer) {
    TestServer server;
    const auto& st = server.state();
    // Without a URL the field holds this text and not an empty string, so code that wants to know
    // about sync has to ask enabled.
    EXPECT_EQ(st.cloud_api_url, "Not configured (Local-Only)");
    EXPECT_FALSE(st.sync.enabled);
    EXPECT_FALSE(st.sync.is_online());
    EXPECT_FALSE(st.cloud_calls_allowed());
    EXPECT_TRUE(std::filesystem::exists(server.data_dir() / "korvel.db"));
    EXPECT_TRUE(std::filesystem::exists(server.base_dir() / "logs" / "sync.log"));
}
