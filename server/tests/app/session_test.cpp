/*
 * Checks how the cookies of a request decide what it may reach. The gate lets a request pass or
 * answers it with a refusal, then the business cookie selects a database, and the staff and role
 * cookies select a member and rights inside that database. Each test builds its own Fixture, makes
 * requests that point back to the fixture's state, and calls the functions directly, without a
 * server. Cookies are made with the real protection function, so a forged one is simply a value
 * that did not go through it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "accounts/cookies.hpp"
#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/gate.hpp"
#include "app/state.hpp"
#include "db/db.hpp"

using namespace korvel;

namespace {

// An in-memory installation: the demo business plus "cafe" (token), "notok" (no token) and
// "susp" (suspended), each with an in-memory database of its own.
struct Fixture {
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    http::AppData data;

    // The two flags are separate because the sync token rule depends on both: cloud_enabled stands
    // for a configured cloud, online for the live flag, which a test can change later through the
    // shared state.
    explicit Fixture(bool cloud_enabled = false, bool online = false) {
        state->data_dir = "/nonexistent";
        state->db = db::open_database(":memory:");
        state->accounts = accounts::open_accounts_db(":memory:");
        // The registry is given the default database, so state->db has to be open before this
        // line.
        state->business_dbs = accounts::make_registry(state->db, ":memory:");
        state->events = app::make_event_bus();
        state->sync.enabled = cloud_enabled;
        state->sync.online->store(online);
        state->cloud_api_url = cloud_enabled ? "https://cloud.test" : app::kCloudOffLabel;
        // The rows differ just in what the gate looks at: status, and a token that is present or
        // made of blanks. All share the created_at value 't', so that column cannot tell their
        // ages apart; "cafe" is inserted first.
        state->accounts.slot->conn.exec(
            "INSERT INTO businesses (name, slug, email, password, status, db_path, sync_token, "
            "created_at) VALUES "
            "('Cafe', 'cafe', 'c@x', '', 'active', ':memory:', 'tok', 't'),"
            "('NoTok', 'notok', 'n@x', '', 'active', ':memory:', '   ', 't'),"
            "('Susp', 'susp', 's@x', '', 'suspended', ':memory:', 'tok', 't')");
        data.put<app::AppState>(state);
    }

    // The request keeps a plain pointer to the fixture's data, so it must not outlive the fixture.
    // Several cookies go into the one Cookie header, joined by "; " as a browser sends them.
    http::Request request(std::string path, std::string cookies = "") {
        http::Request r;
        r.method = "GET";
        r.path = std::move(path);
        r.target = r.path;
        if (!cookies.empty()) r.headers.push_back({"Cookie", std::move(cookies)});
        r.app = &data;
        return r;
    }
};

// The slug is protected under the cookie's own name and with no business argument, unlike the
// staff cookies below, which are also bound to a business.
std::string biz(const std::string& slug) {
    return "korvel_biz=" + accounts::protect_cookie_value("korvel_biz", slug);
}

// Keeps the order of the response headers; the sync token test relies on it when it reads the
// values by index.
std::vector<std::string> set_cookies(const http::Response& r) {
    std::vector<std::string> out;
    for (const auto& h : r.headers)
        if (http::iequals(h.name, "Set-Cookie")) out.push_back(h.value);
    return out;
}

}  // namespace

TEST(SessionGate, PublicPathsPassWithoutAnyLookupOrState) {
    // A path that needed the state would be answered with 500 here, as
    // FailsClosedWithoutApplicationState shows, so an empty result proves that these paths are let
    // through before the state is touched.
    http::Request r;  // no application data at all
    for (const char* p : {"/login", "/register", "/logout", "/order", "/pickup", "/events",
                          "/api/events", "/api/public/order", "/manifest.webmanifest",
                          "/static/js/core.js", "/api/kds/tickets", "/api/kds/5/ready",
                          "/api/webhooks/marketplace/getir"}) {
        r.path = p;
        EXPECT_FALSE(app::session_gate(r)) << p;
    }
}

// Many of these paths are near misses of public ones: "/static" lacks the rest of the path,
// "/Login" differs in case, "/api/kds" names no ticket, and "/api/public/order/" has a slash too
// many. Pages are redirected with 303, while /api and /partials paths get a bare 401.
TEST(SessionGate, RefusalsWithoutASession) {
    Fixture f;
    struct Case {
        const char* path;
        int status;
    } cases[] = {
        {"/", 303},          {"/static", 303},           {"/Login", 303},
        {"/media/menu/a.png", 303}, {"/no/such/page", 303}, {"/api/kds", 401},
        {"/api/webhooks/marketplace", 401}, {"/api/public/order/", 401},
        {"/partials/tables", 401}, {"/api/orders/1/pay", 401},
    };
    for (const auto& c : cases) {
        auto req = f.request(c.path);
        auto r = app::session_gate(req);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, c.status) << c.path;
        EXPECT_TRUE(r->body.empty());
        EXPECT_TRUE(set_cookies(*r).empty()) << c.path;
        if (c.status == 303) {
            EXPECT_EQ(r->header("Location"), "/login");
        } else {
            // A redirect would make a script fetch the login page in place of its data, so the 401
            // must carry no Location.
            EXPECT_FALSE(r->header("Location"));
        }
    }
    auto empty = f.request("");
    EXPECT_EQ(app::session_gate(empty)->status, 303);  // counts as "/"
}

TEST(SessionGate, ForgedTamperedAndForeignCookiesAndInactiveBusinessesAreRefused) {
    Fixture f;
    const std::string good = accounts::protect_cookie_value("korvel_biz", "cafe");
    // The first five values fail verification: a bare slug, an empty value, a code cut to 20
    // characters, one with a character added, and one protected under another cookie's name. The
    // last two verify, but name a suspended business and one that does not exist.
    const std::vector<std::string> cookies = {
         std::string("korvel_biz=cafe"), "korvel_biz=", "korvel_biz=" + good.substr(0, 20),
          "korvel_biz=" + good + "x",
          "korvel_biz=" + accounts::protect_cookie_value("korvel_staff", "cafe"),
          biz("susp"), biz("nobody")};
    for (const std::string& cookie : cookies) {
        auto req = f.request("/api/orders/1/pay", cookie);
        auto r = app::session_gate(req);
        ASSERT_TRUE(r) << cookie;
        EXPECT_EQ(r->status, 401);
        // The cookie is refused but not cleared; clearing belongs to the sync token rule tested
        // further down.
        EXPECT_TRUE(set_cookies(*r).empty());
    }
    auto ok = f.request("/terminal", biz("cafe"));
    EXPECT_FALSE(app::session_gate(ok));
    // The mark is a side effect of the gate on the request itself, which is why the request is
    // passed as a variable and read again after the call.
    EXPECT_TRUE(ok.signed_in);
}

// The mark the bounds keep room for: a business cookie whose code verifies, on any path, public
// ones included; a forged or foreign one is no such mark.
TEST(SessionGate, MarksRequestsOfSignedInDevices) {
    Fixture f;
    struct Case {
        const char* path;
        std::string cookie;
        bool signed_in;
    } cases[] = {
        {"/api/orders/1/items", biz("cafe"), true},
        {"/api/public/order", biz("cafe"), true},
        {"/static/js/core.js", biz("cafe"), true},
        {"/api/public/order", "", false},
        {"/api/public/order", "korvel_biz=cafe", false},
        {"/api/public/order", "korvel_biz=" + accounts::protect_cookie_value("korvel_staff", "cafe"), false},
    };
    for (const auto& c : cases) {
        auto req = f.request(c.path, c.cookie);
        // The gate's verdict is ignored on purpose, since public paths pass with or without a
        // cookie and just the mark differs.
        app::session_gate(req);
        EXPECT_EQ(req.signed_in, c.signed_in) << c.path << " " << c.cookie;
    }
}

// With the cloud configured and online, a business whose token is blank is refused although its
// cookie verifies. Its cookies are cleared too: a page request loses the business and staff
// cookies, an API request the business cookie alone.
TEST(SessionGate, SyncTokenRuleWhileTheCloudIsOnline) {
    Fixture online(true, true);
    auto page = online.request("/terminal", biz("notok"));  // token of blanks only
    auto r = app::session_gate(page);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 303);
    auto c = set_cookies(*r);
    ASSERT_EQ(c.size(), 2u);
    // rfind with start 0 matches at the beginning or not at all, so this is a prefix test that
    // leaves the Expires date open.
    EXPECT_EQ(c[0].rfind("korvel_biz=; Path=/; Max-Age=0; Expires=", 0), 0u);
    EXPECT_EQ(c[1].rfind("korvel_staff=; Path=/; Max-Age=0; Expires=", 0), 0u);

    auto api = online.request("/api/payments/recent", biz("notok"));
    r = app::session_gate(api);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    c = set_cookies(*r);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].rfind("korvel_biz=;", 0), 0u);

    auto with_token = online.request("/terminal", biz("cafe"));
    EXPECT_FALSE(app::session_gate(with_token));

    // The flag is read per request: offline, or a cloud that is not configured, lets it pass.
    online.state->sync.online->store(false);
    // This is the very request refused above, so the refusal leaves nothing behind that would
    // outlast the outage.
    EXPECT_FALSE(app::session_gate(page));
    Fixture off(false, false);
    auto local = off.request("/terminal", biz("notok"));
    EXPECT_FALSE(app::session_gate(local));
}

// The counterpart of the public paths test: a path that needs a session must end in an error when
// the state is absent, not slip through.
TEST(SessionGate, FailsClosedWithoutApplicationState) {
    http::Request r;
    r.path = "/terminal";
    auto res = app::session_gate(r);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body,
              "Requested application data is not configured correctly. View/enable debug logs "
              "for more details.");
}

TEST(RequestDb, SessionBusinessGetsItsOwnDatabaseOthersTheDefault) {
    Fixture f;
    auto none = f.request("/");
    EXPECT_EQ(accounts::request_db(*f.state, none).conn, f.state->db.conn);
    auto forged = f.request("/", "korvel_biz=cafe");
    EXPECT_EQ(accounts::request_db(*f.state, forged).conn, f.state->db.conn);
    auto susp = f.request("/", biz("susp"));
    // Choosing a database does not refuse anybody: a suspended business gets the default one here,
    // and keeping such a request out is the gate's task.
    EXPECT_EQ(accounts::request_db(*f.state, susp).conn, f.state->db.conn);
    auto cafe = f.request("/", biz("cafe"));
    auto d = accounts::request_db(*f.state, cafe);
    EXPECT_NE(d.conn, f.state->db.conn);
    // Each new ":memory:" connection would be a separate, empty database, so the same connection
    // on the second call shows that the registry reuses the one it opened.
    EXPECT_EQ(accounts::request_db(*f.state, cafe).conn, d.conn);
}

TEST(RequestDb, UnopenableBusinessDatabaseIsAnErrorNeverTheDefault) {
    Fixture f;
    // The path lies in a directory that cannot be created under /proc, so opening must fail. The
    // status is left to the column default, which has to count as active for the lookup to get as
    // far as opening.
    f.state->accounts.slot->conn.exec(
        "INSERT INTO businesses (name, slug, email, password, db_path, created_at) VALUES "
        "('Broken', 'broken', 'b@x', '', '/proc/korvel-none/x.db', 't')");
    auto req = f.request("/", biz("broken"));
    // Falling back to the default database would show and store one business's data in another's,
    // so the error has to reach the caller.
    EXPECT_THROW(accounts::request_db(*f.state, req), db::DbError);
    EXPECT_THROW(accounts::staff_session(*f.state, req), db::DbError);
}

namespace {
// The lock is a temporary that lives until the end of the statement, so it is released before the
// test calls code that locks the same database. The text may hold several statements, as the PIN
// test below uses it.
void add_staff(const db::Db& d, const char* sql) { db::lock_conn(d)->exec(sql); }
}  // namespace

TEST(StaffContext, FromCookiesAndRightsByName) {
    Fixture f;
    auto cafe = f.request("/");
    // "Gone" has each right set but is inactive, so rights taken from that row by mistake would
    // show.
    add_staff(f.state->db,
              "INSERT INTO staff_members (name, role, pin, active, can_pos, can_online, can_kds, "
              "can_reports, can_settings) VALUES "
              "('Ali', 'Waiter', '11', 1, 1, 0, 1, 0, 0),"
              "('Gone', 'Manager', '', 0, 1, 1, 1, 1, 1)");
    // Both cookies are bound to the empty business because these requests carry no business
    // cookie. The language is sent as plain text, without protection.
    auto staff = [&](const std::string& name, const std::string& role, const std::string& lang) {
        std::string c = "korvel_staff=" + accounts::protect_cookie_value("korvel_staff", name, "") +
                        "; korvel_role=" + accounts::protect_cookie_value("korvel_role", role, "");
        if (!lang.empty()) c += "; korvel_lang=" + lang;
        return f.request("/", c);
    };

    // No cookies: the seeded manager "Yönetici" (no PIN) acts.
    auto s = accounts::staff_session(*f.state, f.request("/"));
    EXPECT_EQ(s.staff_name, "Yönetici");
    EXPECT_EQ(s.role, "Manager");
    EXPECT_TRUE(s.can_settings && s.can_reports && s.can_pos);
    EXPECT_EQ(s.lang, "tr");
    EXPECT_EQ(s.business_slug, "");

    // A chosen waiter: the stored rights, whatever the role cookie says.
    s = accounts::staff_session(*f.state, staff("Ali", "Manager", "en"));
    EXPECT_EQ(s.staff_name, "Ali");
    EXPECT_EQ(s.role, "Waiter");
    EXPECT_TRUE(s.can_pos && s.can_kds);
    EXPECT_FALSE(s.can_online || s.can_reports || s.can_settings);
    EXPECT_EQ(s.lang, "en");
    EXPECT_EQ(accounts::home_path(s), "/");

    // Blanks around the name still find the member; the name keeps them.
    s = accounts::staff_session(*f.state, staff(" Ali ", "", "EN"));
    EXPECT_EQ(s.staff_name, " Ali ");
    EXPECT_EQ(s.role, "Waiter");
    // "EN" is not taken for "en", so the language falls back to the default "tr".
    EXPECT_EQ(s.lang, "tr");

    // A deactivated member falls back to the first active member.
    s = accounts::staff_session(*f.state, staff("Gone", "Manager", ""));
    EXPECT_EQ(s.staff_name, "Yönetici");

    // A forged staff cookie counts as none.
    s = accounts::staff_session(*f.state, f.request("/", "korvel_staff=Ali; korvel_role=Waiter"));
    EXPECT_EQ(s.staff_name, "Yönetici");
    (void)cafe;
}

TEST(StaffContext, FirstMemberWithAPinIsNotActedForWithoutIt) {
    Fixture f;
    // With a PIN on the first active member, the fallback used in the previous test would hand out
    // a manager's rights to anyone without cookies, so the session must stay nameless and without
    // rights.
    add_staff(f.state->db, "UPDATE staff_members SET pin = '4321' WHERE name = 'Yönetici';"
                           "INSERT INTO staff_members (name, role, pin, active) VALUES "
                           "('Cashier', 'Manager', '9', 1)");
    auto s = accounts::staff_session(*f.state, f.request("/"));
    EXPECT_EQ(s.staff_name, "");
    EXPECT_EQ(s.role, "");
    EXPECT_FALSE(s.can_pos || s.can_online || s.can_kds || s.can_reports || s.can_settings);
    EXPECT_EQ(accounts::home_path(s), "/");

    // Once chosen with the PIN (a protected cookie), the member acts with its rights.
    auto chosen = f.request(
        "/", "korvel_staff=" + accounts::protect_cookie_value("korvel_staff", "Yönetici", ""));
    s = accounts::staff_session(*f.state, chosen);
    // No role cookie is sent here, so the role can come only from the member's row.
    EXPECT_EQ(s.role, "Manager");
    EXPECT_TRUE(s.can_settings);
}

TEST(StaffContext, PresetsWithoutStaffAndBusinessFields) {
    Fixture f;
    db::Db cafe_db = accounts::request_db(*f.state, f.request("/", biz("cafe")));
    // With no active member left there is no row to take rights from, and the role cookie alone
    // selects a preset; without that cookie the role is "Cashier".
    add_staff(cafe_db, "UPDATE staff_members SET active = 0");
    accounts::save_branches(f.state->accounts, "cafe", {{"Merkez", "cafe"}, {"Şube", "cafe-2"}});
    // The role is bound to "cafe", the business in the same request; bound elsewhere it would
    // count as absent.
    auto role = [&](const std::string& r) {
        return f.request("/", biz("cafe") + "; korvel_role=" +
                                  accounts::protect_cookie_value("korvel_role", r, "cafe"));
    };
    auto s = accounts::staff_session(*f.state, f.request("/", biz("cafe")));
    EXPECT_EQ(s.staff_name, "Cashier");
    EXPECT_EQ(s.role, "Cashier");
    EXPECT_TRUE(s.can_pos && s.can_online && s.can_kds && s.can_reports);
    EXPECT_FALSE(s.can_settings);
    EXPECT_EQ(s.business_slug, "cafe");
    ASSERT_EQ(s.branches.size(), 2u);
    EXPECT_EQ(s.branches[1].name, "Şube");

    s = accounts::staff_session(*f.state, role("Kitchen"));
    EXPECT_TRUE(s.can_kds);
    EXPECT_FALSE(s.can_pos || s.can_online || s.can_reports || s.can_settings);
    EXPECT_EQ(accounts::home_path(s), "/kds");
    s = accounts::staff_session(*f.state, role("manager"));  // case counts: "any other role"
    EXPECT_FALSE(s.can_settings);
    EXPECT_TRUE(s.can_reports);
}

TEST(StaffContext, StaffCookiesCountOnlyInTheBusinessTheyWereChosenIn) {
    Fixture f;
    db::Db cafe_db = accounts::request_db(*f.state, f.request("/", biz("cafe")));
    // The PIN makes a rejected cookie visible. Without it the first member, "Yönetici" again,
    // would act by fallback, and the name would be the same whether the cookie counted or not.
    add_staff(cafe_db, "UPDATE staff_members SET pin = '4321' WHERE name = 'Yönetici'");
    auto as = [&](const std::string& chosen_in) {
        return accounts::staff_session(
            *f.state,
            f.request("/", biz("cafe") + "; korvel_staff=" +
                               accounts::protect_cookie_value("korvel_staff", "Yönetici", chosen_in) +
                               "; korvel_role=" +
                               accounts::protect_cookie_value("korvel_role", "Manager", chosen_in)));
    };
    auto s = as("cafe");
    EXPECT_EQ(s.staff_name, "Yönetici");
    EXPECT_TRUE(s.can_settings);
    // Chosen in another business, without a business, or protected the unbound way: absent,
    // so cafe's first member (with a PIN) is not acted for.
    for (const char* other : {"notok", "", "cafe2"}) {
        s = as(other);
        EXPECT_EQ(s.staff_name, "") << other;
        EXPECT_FALSE(s.can_pos || s.can_settings || s.can_reports) << other;
    }
    s = accounts::staff_session(
        *f.state, f.request("/", biz("cafe") + "; korvel_staff=" +
                                     accounts::protect_cookie_value("korvel_staff", "Yönetici")));
    EXPECT_EQ(s.staff_name, "");
}

// The arguments are the rights for pos, online, kds, reports and settings, in that order. The
// first two lines show the precedence: kds and reports each win over settings. With no right at
// all the answer is still "/".
TEST(StaffContext, HomePathOrder) {
    EXPECT_EQ(accounts::home_path(false, false, true, false, true), "/kds");
    EXPECT_EQ(accounts::home_path(false, false, false, true, true), "/reports");
    EXPECT_EQ(accounts::home_path(false, false, false, false, true), "/settings");
    EXPECT_EQ(accounts::home_path(false, true, false, false, false), "/online");
    EXPECT_EQ(accounts::home_path(false, false, false, false, false), "/");
}

TEST(LanKdsDb, SessionBusinessElseOldestSyncingBusinessElseDefault) {
    Fixture f;
    // Opened beforehand so that there is a connection to compare the result with.
    auto cafe_db = accounts::request_db(*f.state, f.request("/", biz("cafe")));

    // Without a session: the oldest active business with a token ("cafe"; "susp" is out).
    auto t = accounts::lan_kds_db(*f.state, f.request("/api/kds/tickets"));
    EXPECT_EQ(t.db.conn, cafe_db.conn);
    ASSERT_TRUE(t.identity);
    EXPECT_EQ(*t.identity, std::make_pair(std::string("cafe"), std::string("tok")));

    // A session business wins, with its own (blank) token.
    t = accounts::lan_kds_db(*f.state, f.request("/api/kds/tickets", biz("notok")));
    ASSERT_TRUE(t.identity);
    EXPECT_EQ(t.identity->first, "notok");
    // The token is handed over as stored, blanks included; the blank check that skips businesses
    // applies to the search without a session.
    EXPECT_EQ(t.identity->second, "   ");

    // Once no business has a token the search finds none, so the default database is returned, and
    // without an identity.
    f.state->accounts.slot->conn.exec("UPDATE businesses SET sync_token = ''");
    t = accounts::lan_kds_db(*f.state, f.request("/api/kds/tickets"));
    EXPECT_EQ(t.db.conn, f.state->db.conn);
    EXPECT_FALSE(t.identity);
}
