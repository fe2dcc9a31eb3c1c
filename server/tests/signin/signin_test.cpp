// Business sign-in, sign-out, registration and branch switch over real HTTP, against the
// accounts database and against a fake cloud.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "accounts/cookies.hpp"
#include "accounts/registry.hpp"
#include "accounts/signin.hpp"
#include "accounts/store.hpp"
#include "db/db.hpp"
#include "db/settings.hpp"
#include "platform/memory.hpp"
#include "support/fake_cloud.hpp"
#include "support/process_memory.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

using namespace korvel;
using namespace korvel::testsupport;
using nlohmann::json;

namespace {

// Takes a list of pairs and not a map, so the fields are sent in the order given.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        // Each pair adds at least "=", so the output is empty only before the first pair, and even
        // an empty key and value are followed by a separator.
        if (!out.empty()) out += '&';
        // Looping over the addresses lets the end of the loop tell the key from the value, even
        // when both hold the same text.
        for (const std::string* s : {&k, &v}) {
            // The unsigned type matters: isalnum is undefined for negative values, and bytes of
            // UTF-8 letters are negative where char is signed. Each byte is encoded on its own, so
            // "ş" becomes %C5%9F, and a space becomes %20.
            for (unsigned char c : *s) {
                if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                    out += static_cast<char>(c);
                } else {
                    // Room for the percent sign, two hex digits and the terminating zero.
                    char buf[4];
                    std::snprintf(buf, sizeof buf, "%%%02X", c);
                    out += buf;
                }
            }
            if (s == &k) out += '=';
        }
    }
    return out;
}

// Sends both values exactly as given, so any trimming or case folding seen in a test was done by
// the server.
HttpResponse sign_in(const TestServer& s, const std::string& email, const std::string& password) {
    return http_post_form(s.base_url(), "/login",
                          form_encode({{"email", email}, {"password", password}}));
}

// The slug a response's korvel_biz cookie names, or "" when it sets none.
std::string signed_in_slug(const HttpResponse& r) {
    // A cookie set to an empty value counts as none. One whose signature does not verify gives
    // "(forged)", which matches neither a slug nor "", so it fails both kinds of check.
    auto v = r.set_cookie("korvel_biz");
    if (!v || v->empty()) return "";
    return accounts::verify_cookie_value("korvel_biz", *v).value_or("(forged)");
}

// The arguments are pasted into the JSON unescaped, so they must already be valid inside it, and
// branches is a whole JSON array. The default address has capitals so that tests can see it stored
// in lower case.
std::string cloud_business(const std::string& slug, const std::string& token,
                           const std::string& branches = "[]",
                           const std::string& email = "Owner@Pelto.test") {
    return R"({"name":"Pelto Bistro","slug":")" + slug + R"(","email":")" + email +
           R"(","status":"active","sync_token":")" + token +
           R"(","branches":)" + branches + "}";
}

// Reads the status column directly, whatever its value, and returns "" when no row has the slug.
std::string stored_status(const TestServer& s, const std::string& slug) {
    std::lock_guard<std::mutex> lk(s.state().accounts.slot->mutex);
    auto st = s.state().accounts.slot->conn.prepare("SELECT status FROM businesses WHERE slug = ?1");
    st.bind_all(slug);
    return st.step() ? st.text(0) : "";
}

TestServerOptions with_cloud(const std::string& url,
                             std::map<std::string, std::optional<std::string>> env = {}) {
    TestServerOptions o;
    o.env = std::move(env);
    // Set after the caller's variables, so the url argument wins if env names the same key.
    o.env["KORVEL_SYNC_API_URL"] = url;
    return o;
}

const std::string kLoginPath = "/v1/auth/login";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Local sign-in

TEST(LocalSignIn, DemoBusinessSignsInWithItsConfiguredAddressAndPassword) {
    TestServer server({{{"KORVEL_DEMO_EMAIL", "chef@example.test"},
                        {"KORVEL_DEMO_PASSWORD", "s3cret pass"}},
                       2});
    auto before = db::load_settings(server.state().db).venue_name;
    auto events = server.state().events->subscribe();

    // The address is trimmed and its case ignored, while the password is compared as typed. The
    // second refused pair below differs only by a leading space.
    auto ok = sign_in(server, "  Chef@Example.TEST ", "s3cret pass");
    EXPECT_EQ(ok.status, 303);
    EXPECT_EQ(ok.header("Location"), "/");
    EXPECT_TRUE(ok.body.empty());
    EXPECT_EQ(signed_in_slug(ok), "demo-restoran");
    auto cookie = ok.headers_named("Set-Cookie").at(0);
    // 31536000 seconds is 365 days of 86400 seconds.
    EXPECT_NE(cookie.find("; Path=/; Max-Age=31536000"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("Secure"), std::string::npos);
    EXPECT_EQ(events->try_recv().message, "logged_in");
    // The demo business never receives the first-sign-in settings.
    EXPECT_EQ(db::load_settings(server.state().db).venue_name, before);

    // The configured pair replaces the usual demo address, so that one no longer signs in. A wrong
    // password and an unknown address get the same text, so the page does not tell which addresses
    // exist.
    for (const auto& [email, password] :
         std::vector<std::pair<std::string, std::string>>{{"chef@example.test", "s3cret"},
                                                          {"chef@example.test", " s3cret pass"},
                                                          {"demo@korvel.local", "kelp908"},
                                                          {"nobody@example.test", "s3cret pass"}}) {
        auto bad = sign_in(server, email, password);
        // A refused sign-in shows the page again with 200, so tests tell refusal from success by
        // the missing cookie, the error box or this status in place of 303.
        EXPECT_EQ(bad.status, 200) << email << "/" << password;
        EXPECT_NE(bad.body.find(R"(<div class="login-err">Invalid email or password.</div>)"),
                  std::string::npos);
        EXPECT_TRUE(bad.headers_named("Set-Cookie").empty());
    }
}

TEST(LocalSignIn, ClearTextPasswordSignsInOnceAndIsReplacedByItsHash) {
    TestServer server;
    auto& acc = server.state().accounts;
    {
        // The row is inserted by hand to hold a password in clear text. The block gives the mutex
        // back before the sign-in, which has to use the accounts itself.
        std::lock_guard<std::mutex> lk(acc.slot->mutex);
        acc.slot->conn.exec(
            "INSERT INTO businesses (name, slug, email, password, status, db_path, sync_token, "
            "created_at) VALUES ('Eski Cafe', 'eski-cafe', 'eski@cafe.test', 'plain-pw', "
            "'active', 'data/biz_eski-cafe.db', '', '2024-01-01T00:00:00Z')");
    }
    // Takes the mutex on each call, so it must not be called while this thread already holds it.
    auto stored = [&] {
        std::lock_guard<std::mutex> lk(acc.slot->mutex);
        auto st = acc.slot->conn.prepare("SELECT password FROM businesses WHERE slug = 'eski-cafe'");
        st.step();
        return st.text(0);
    };
    EXPECT_EQ(signed_in_slug(sign_in(server, "eski@cafe.test", "plain-pw")), "eski-cafe");
    const std::string hashed = stored();
    EXPECT_TRUE(accounts::is_password_hash(hashed)) << hashed;
    EXPECT_EQ(signed_in_slug(sign_in(server, "eski@cafe.test", "plain-pw")), "eski-cafe");
    // The second sign-in was checked against the hash and left it untouched. Hashing again would
    // show up as a different value or as a password that no longer works.
    EXPECT_EQ(stored(), hashed);
    // Posting the stored hash itself must fail. It would succeed if the stored value were still
    // compared as clear text.
    EXPECT_EQ(sign_in(server, "eski@cafe.test", hashed).status, 200);

    // A business of its own: its database was opened and given the first-sign-in settings.
    auto d = accounts::open_business_db(server.state().business_dbs, server.data_dir(),
                                        "eski-cafe", "data/biz_eski-cafe.db");
    // The stored path is relative and is taken from the server's data directory.
    EXPECT_TRUE(std::filesystem::exists(server.data_dir() / "data" / "biz_eski-cafe.db"));
    auto s = db::load_settings(d);
    EXPECT_EQ(s.venue_name, "Eski Cafe");
    EXPECT_EQ(s.currency_symbol, "₺");
    EXPECT_EQ(s.receipt_footer, "Thank you!");
}

TEST(LoginPage, NoticeOnlyForRegisteredOneAndSessionsSentHome) {
    TestServer server;
    const std::string notice = std::string(R"(<div class="login-ok">)") +
                               accounts::kRegisteredNotice + "</div>";
    // Only the exact value "1" shows the notice, so "true", "01" and an empty value do not.
    // Unrelated parameters are ignored, but giving the same one twice is refused with 400.
    struct Case {
        std::string target;
        int status;
        bool notice;
    } cases[] = {
        {"/login", 200, false},        {"/login?registered=1", 200, true},
        {"/login?registered=true", 200, false}, {"/login?registered=01", 200, false},
        {"/login?registered=", 200, false},      {"/login?other=1&registered=1", 200, true},
        {"/login?registered=1&registered=1", 400, false},
    };
    for (const auto& c : cases) {
        auto r = http_get(server.base_url(), c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body.find(notice) != std::string::npos, c.notice) << c.target;
    }
    auto page = http_get(server.base_url(), "/login");
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    for (const char* part :
         {"<html lang=\"tr\">", "<title>Korvel — İşletme Girişi</title>",
          "<span>İşletme E-posta</span>", "<span>Şifre</span>",
          ">İşletmeye Giriş Yap</button>", "href=\"/register\">Hesap Oluştur</a>",
          "<img src=\"/static/images/ko.jpg\" alt=\"Korvel\">", "id=\"form-signin\""})
        EXPECT_NE(page.body.find(part), std::string::npos) << part;
    // A plain visit must not show an error box, not even an empty one.
    EXPECT_EQ(page.body.find("login-err\">"), std::string::npos);

    auto home = http_get(server.base_url(), "/login",
                         {cookie_header({server.business_cookie("demo-restoran")})});
    EXPECT_EQ(home.status, 303);
    EXPECT_EQ(home.header("Location"), "/");
}

TEST(Logout, AlwaysRemovesTheBusinessCookieAndLeavesStaffCookies) {
    TestServer server;
    // The first request has no session at all and still gets the full answer. The second carries
    // both a business and a staff cookie.
    for (const HeaderList& h :
         {HeaderList{}, HeaderList{cookie_header({server.business_cookie("demo-restoran"),
                                                  server.staff_cookie("korvel_staff", "A", "demo-restoran")})}}) {
        auto r = http_request(server.base_url(), "POST", "/logout", "", h);
        EXPECT_EQ(r.status, 303);
        EXPECT_EQ(r.header("Location"), "/login");
        auto cookies = r.headers_named("Set-Cookie");
        // Exactly one cookie header means that nothing was said about the staff cookie, so the
        // browser keeps it.
        ASSERT_EQ(cookies.size(), 1u);
        // Browsers drop a cookie only when the name and path match the ones it was set with, so
        // Path=/ has to be repeated along with the zero age.
        EXPECT_EQ(cookies[0].rfind("korvel_biz=; Path=/; Max-Age=0; Expires=", 0), 0u)
            << cookies[0];
    }
}

TEST(WebMode, AccountLinksGoToTheContactPageAndRegistrationIsNeverShown) {
    FakeCloud cloud;
    // The odd capitals show that the mode is recognised whatever its case. A cloud address is set
    // as well, so registration would otherwise have somewhere to go.
    TestServer server(with_cloud(cloud.base_url(), {{"KORVEL_APP_MODE", "WeB"}}));
    auto page = http_get(server.base_url(), "/login");
    EXPECT_NE(page.body.find(std::string("href=\"") + accounts::kContactUrl +
                             "\" target=\"_blank\" rel=\"noopener\">Hesap Oluştur</a>"),
              std::string::npos);
    auto get = http_get(server.base_url(), "/register");
    // All four fields are filled in, so the redirect comes from the mode and not from a missing
    // value.
    auto post = http_post_form(server.base_url(), "/register",
                               form_encode({{"name", "A"}, {"email", "a@b.c"}, {"phone", "1"},
                                            {"password", "secret"}}));
    for (const auto& r : {get, post}) {
        EXPECT_EQ(r.status, 303);
        EXPECT_EQ(r.header("Location"), accounts::kContactUrl);
    }
    EXPECT_TRUE(cloud.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Sign-in through the cloud

TEST(CloudSignIn, AcceptedBusinessIsCachedWithBranchesAndItsDatabaseOpened) {
    FakeCloud cloud;
    cloud.reply("POST", kLoginPath,
                FakeReply::json(200, R"({"ok":true,"message":"","business":)" +
                                         cloud_business("pelto", "tok-1",
                                                        R"([{"name":"Kadıköy \"Şube\"","slug":"pelto-kadikoy"}])") +
                                         "}"));
    // The extra slashes must be dropped when paths are added, or the request would not arrive at
    // the path the fake cloud answers. The empty client version is sent as an empty string, not
    // left out.
    TestServer server(with_cloud(cloud.base_url() + "///", {{"KORVEL_CLIENT_VERSION", ""}}));
    auto events = server.state().events->subscribe();

    // Spaces around the address are removed before it is sent, but those in the password belong to
    // it and must arrive unchanged.
    auto r = sign_in(server, " owner@pelto.test ", " pass word ");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(signed_in_slug(r), "pelto");

    auto sent = cloud.requests_to(kLoginPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(sent[0].header("X-Korvel-Sync-Token"));
    // Parsed values are compared, so the order of the keys in the body does not matter, but an
    // extra key would fail.
    EXPECT_EQ(json::parse(sent[0].body),
              json({{"email", "owner@pelto.test"}, {"password", " pass word "},
                    {"client_version", ""}}));

    auto biz = accounts::active_business_by_slug(server.state().accounts, "pelto");
    ASSERT_TRUE(biz);
    EXPECT_EQ(biz->email, "owner@pelto.test");
    EXPECT_EQ(biz->sync_token, "tok-1");
    ASSERT_EQ(biz->branches.size(), 1u);
    EXPECT_EQ(biz->branches[0].name, "Kadıköy \"Şube\"");
    EXPECT_EQ(biz->branches[0].slug, "pelto-kadikoy");
    // The database is already open when sign-in returns, without waiting for the first page of the
    // new session.
    EXPECT_TRUE(server.state().business_dbs.slot->dbs.count("pelto"));
    EXPECT_TRUE(std::filesystem::exists(*accounts::resolve_db_path(server.data_dir(), biz->db_path)));
    EXPECT_EQ(events->try_recv().message, "logged_in");
}

TEST(CloudSignIn, CatchesUpTheCloudsEventsUnlessAConfigurationChangeWaits) {
    FakeCloud cloud;
    // The token has spaces around it, and the header check further down expects it without them.
    cloud.reply("POST", kLoginPath,
                FakeReply::json(200, R"({"ok":true,"message":"","business":)" +
                                         cloud_business("pelto", "  tok-7 ") + "}"));
    // One event with id 5 and has_more false, so a single request is enough to catch up.
    cloud.reply("GET", "/v1/venues/pelto/events",
                FakeReply::json(200, R"({"events":[{"id":5,"event_id":"ev-5","event_type":)"
                                     R"("order_refunded","total_cents":700,"created_at":"x"}],)"
                                     R"("has_more":false})"));
    TestServer server(with_cloud(cloud.base_url()));
    auto events = server.state().events->subscribe();

    EXPECT_EQ(sign_in(server, "owner@pelto.test", "pw").status, 303);
    auto asked = cloud.requests_to("/v1/venues/pelto/events");
    ASSERT_EQ(asked.size(), 1u);
    // A new venue has applied nothing yet, so it asks from 0.
    EXPECT_EQ(asked[0].query, "after_id=0&limit=50");
    EXPECT_EQ(asked[0].header("X-Korvel-Sync-Token"), "tok-7");
    db::Db d = accounts::business_db_for_slug(server.state().accounts, server.state().business_dbs,
                                              server.data_dir(), "pelto", server.state().db);
    {
        // The event has become one order, and the stored position has moved to 5, so the next pull
        // would start after it. The block also releases the connection before the second sign-in.
        auto c = db::lock_conn(d);
        EXPECT_EQ(c->query_int64("SELECT COUNT(*) FROM orders WHERE cloud_event_id = 'ev-5'"), 1);
        EXPECT_EQ(c->query_int64("SELECT last_cloud_event_id FROM pos_settings"), 5);
        // The synced column is not given here, which leaves this change waiting to be sent.
        c->exec("INSERT INTO sync_outbox (event_id, event_type, payload_json, created_at) VALUES "
                "('cp-1', 'config_patch', '{}', 'x')");
    }
    // The sign-in is announced before the pulled events are, and the two messages are read in that
    // order.
    EXPECT_EQ(events->try_recv().message, "logged_in");
    EXPECT_EQ(events->try_recv().message, "sync_updated");

    // The venue's own change has not reached the cloud yet: nothing is pulled at sign-in.
    EXPECT_EQ(sign_in(server, "owner@pelto.test", "pw").status, 303);
    // The fake cloud was not reset, so the count covers both sign-ins: still 1 means that the
    // second asked for nothing.
    EXPECT_EQ(cloud.requests_to("/v1/venues/pelto/events").size(), 1u);
}

TEST(CloudSignIn, EveryReadableRefusalShowsTheCloudsMessageAndNeverTheLocalCheck) {
    FakeCloud cloud;
    TestServer server(with_cloud(cloud.base_url()));
    // A reply counts as readable when it has the expected fields, whatever its status. Success
    // needs both a good status and a business: ok true without one is refused, and so is a 500
    // that carries one. The message is escaped before it is shown, and an empty message gives no
    // box.
    struct Case {
        int status;
        std::string body;
        std::string shown;  // "" for no error box
    } cases[] = {
        {401, R"({"ok":false,"message":"Şifre <yanlış> & \"tekrar\""})",
         "Şifre &lt;yanlış&gt; &amp; &quot;tekrar&quot;"},
        {200, R"({"ok":true,"message":"Eksik yanıt"})", "Eksik yanıt"},
        {200, R"({"ok":false,"message":"Kapalı","business":null})", "Kapalı"},
        {500, R"({"ok":true,"message":"Bakımda","business":)" + cloud_business("x", "t") + "}",
         "Bakımda"},
        {401, R"({"ok":false,"message":""})", ""},
    };
    for (const auto& c : cases) {
        // One server handles every case, so the previous reply is cleared before the next is set.
        cloud.reset();
        cloud.reply("POST", kLoginPath, FakeReply::json(c.status, c.body));
        // The demo business's own address and password: the cloud decides all the same.
        auto r = sign_in(server, accounts::demo_email(), accounts::demo_password());
        EXPECT_EQ(r.status, 200) << c.body;
        EXPECT_EQ(signed_in_slug(r), "") << c.body;
        if (c.shown.empty()) {
            EXPECT_EQ(r.body.find("class=\"login-err\""), std::string::npos);
        } else {
            EXPECT_NE(r.body.find("<div class=\"login-err\">" + c.shown + "</div>"),
                      std::string::npos)
                << c.body;
        }
    }
    // Business "x" came in the 500 reply, and a refused answer must not be cached.
    EXPECT_FALSE(accounts::active_business_by_slug(server.state().accounts, "x"));
    // A refusal is still an answer, so none of these cases marks the cloud as unreachable.
    EXPECT_TRUE(server.state().sync.is_online());
}

TEST(CloudSignIn, ForbiddenSuspendsEveryLocalRowOfThatAddress) {
    FakeCloud cloud;
    cloud.reply("POST", kLoginPath,
                FakeReply::json(403, R"({"ok":false,"message":"Hesap askıya alındı."})"));
    TestServer server(with_cloud(cloud.base_url()));
    // The address differs from the stored one in case and outer spaces and still finds its row.
    // The password is wrong, so the suspension rests on the cloud's word alone.
    auto r = sign_in(server, "  DEMO@Korvel.LOCAL ", "whatever");
    EXPECT_NE(r.body.find(">Hesap askıya alındı.</div>"), std::string::npos);
    EXPECT_EQ(stored_status(server, "demo-restoran"), "suspended");

    // Later, with the cloud gone, the local check refuses the suspended business.
    cloud.reset();
    // Dropping the connection forces the local check. The right password is given below, so the
    // refusal can come only from the stored status.
    cloud.reply("POST", kLoginPath, FakeReply::dropped());
    auto local = sign_in(server, accounts::demo_email(), accounts::demo_password());
    EXPECT_NE(local.body.find(
                  ">This business profile is suspended. Contact Korvel Admin.</div>"),
              std::string::npos);
    EXPECT_EQ(signed_in_slug(local), "");
}

TEST(CloudSignIn, NoAnswerOrAnUnreadableOneFallsBackToTheLocalCheck) {
    // Only a failed connection marks the cloud as offline. A server that answers with something
    // unreadable was reached, so it stays online although the local check decides.
    struct Case {
        const char* name;
        std::optional<FakeReply> reply;  // nullopt: nobody listens at the address
        bool goes_offline;
    } cases[] = {
        {"refused", std::nullopt, true},
        {"dropped", FakeReply::dropped(), true},
        {"html 500", FakeReply::text(500, "text/html", "<h1>Internal error</h1>"), false},
        {"chunked, not the record",
         [] {
             FakeReply f = FakeReply::json(200, "");
             // The text is cut in the middle of "true" and joins up to {"ok":true}. That is valid
             // JSON without the message field, so it falls back for its content and not for its
             // chunks.
             f.chunks = {R"({"ok":tr)", R"(ue})"};
             return f;
         }(),
         false},
        {"endless 200", FakeReply::endless(200), false},
        {"3 GiB of gzip zeros", FakeReply::gzip_zeros(200, 3ull << 30), false},
    };
    // The local check's password hash takes its own 64 MiB, so the peak is compared with the
    // one the ordinary cases reached: the hostile answers (the last two) may add no more than
    // their 4 MiB limit and its buffers, never the gigabytes they offer.
    // The heap bounded as the server's main bounds it, so freed buffers of earlier cases are
    // not left counted in arenas of their own.
    platform::bound_heap();
    long peak_before_hostile = -1;
    for (const auto& c : cases) {
        // The peak never goes down during a process, so the baseline has to be read just before
        // the first repeating reply. Cases with such replies must therefore stay at the end of the
        // list, or the baseline would include them or miss the ordinary ones.
        if (c.reply && !c.reply->repeat.empty() && peak_before_hostile < 0)
            peak_before_hostile = testsupport::peak_rss_mib();
        std::string url;
        // Held by pointer so that it can be destroyed early. For the "refused" case the address is
        // read first and the cloud is then removed, which leaves a real address with no listener.
        auto cloud = std::make_unique<FakeCloud>();
        if (c.reply) {
            cloud->reply("POST", kLoginPath, *c.reply);
        }
        url = cloud->base_url();
        if (!c.reply) cloud.reset();
        // A fresh server for each case, because the online state left by one case would hide what
        // the next one does to it.
        TestServer server(with_cloud(url));
        ASSERT_TRUE(server.state().sync.is_online());
        auto r = sign_in(server, accounts::demo_email(), accounts::demo_password());
        EXPECT_EQ(signed_in_slug(r), "demo-restoran") << c.name;
        EXPECT_EQ(server.state().sync.is_online(), !c.goes_offline) << c.name;
        // The fallback is a real check and not an automatic pass: a wrong password shows the page
        // again.
        EXPECT_EQ(sign_in(server, accounts::demo_email(), "wrong").status, 200) << c.name;
    }
    const long peak = testsupport::peak_rss_mib();
    std::cout << "peak RSS before / after hostile sign-in answers: " << peak_before_hostile
              << " / " << peak << " MiB\n";
    EXPECT_LT(peak, peak_before_hostile + 32);
}

TEST(CloudSignIn, TimedOutCloudFallsBackAfterFiveSeconds) {
    FakeCloud cloud;
    FakeReply slow = FakeReply::json(200, R"({"ok":false,"message":"late"})");
    // Far longer than the server waits, so the "late" refusal never arrives and cannot decide the
    // result.
    slow.delay = std::chrono::seconds(120);
    cloud.reply("POST", kLoginPath, slow);
    TestServer server(with_cloud(cloud.base_url()));
    auto t0 = std::chrono::steady_clock::now();
    auto r = sign_in(server, accounts::demo_email(), accounts::demo_password());
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(signed_in_slug(r), "demo-restoran");
    EXPECT_FALSE(server.state().sync.is_online());
    // Slightly under five seconds, to allow for timers that fire a little early.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_LT(waited, std::chrono::seconds(60));  // a hang guard; the cloud answers at 120 s
}

TEST(CloudSignIn, SchemesOtherThanLowerCaseHttpNeverCallTheCloud) {
    FakeCloud cloud;
    // Cutting off the four letters of "http" leaves an address that does have a listener, so a
    // call made in spite of the scheme would be recorded. The last url has no host at all.
    std::string rest = cloud.base_url().substr(4);  // "://127.0.0.1:PORT"
    for (const std::string& url : {"HTTP" + rest, "ftp" + rest, std::string("http:/")}) {
        TestServer server(with_cloud(url));
        EXPECT_EQ(signed_in_slug(sign_in(server, accounts::demo_email(),
                                         accounts::demo_password())),
                  "demo-restoran")
            << url;
        // The online state keeps its starting value, since no call was tried and none could fail.
        EXPECT_EQ(server.state().sync.is_online(), server.state().sync.enabled) << url;
    }
    EXPECT_TRUE(cloud.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// First-sign-in settings

TEST(FirstSignInDefaults, WrittenOnlyIntoAVenueThatWasNeverConfigured) {
    // Any one of three signs keeps the defaults out: setup completed, a configuration version
    // above zero, or a configuration change still waiting to be sent. A change already marked as
    // synced does not count.
    struct Case {
        const char* name;
        const char* setup;  // SQL run first
        bool written;
    } cases[] = {
        {"never configured", "", true},
        {"set up by the wizard", "UPDATE pos_settings SET setup_completed = 1 WHERE id = 1", false},
        {"configuration from the cloud", "UPDATE pos_settings SET config_version = 4 WHERE id = 1",
         false},
        {"local change waiting to sync",
         "INSERT INTO sync_outbox (event_id, event_type, payload_json, created_at) VALUES "
         "('e1', 'config_patch', '{}', '2024-01-01T00:00:00Z')",
         false},
        {"synced change only",
         "INSERT INTO sync_outbox (event_id, event_type, payload_json, synced, created_at) "
         "VALUES ('e1', 'config_patch', '{}', 1, '2024-01-01T00:00:00Z')",
         true},
    };
    for (const auto& c : cases) {
        db::Db d = db::open_database(":memory:");
        // Puts the row into a known unconfigured state, so each case differs only by its own SQL.
        // The name serves as the marker that must survive when nothing is written.
        db::lock_conn(d)->exec("UPDATE pos_settings SET venue_name = 'Kendi Adım', "
                               "setup_completed = 0, config_version = 0 WHERE id = 1");
        // Tests the first character, so an empty string means that there is no SQL to run.
        if (*c.setup) db::lock_conn(d)->exec(c.setup);
        accounts::Business b;
        b.slug = "yeni";
        b.name = "Yeni İşletme";
        // The return value and the stored name are both checked, so the function cannot report one
        // thing and do another.
        EXPECT_EQ(accounts::write_first_sign_in_defaults(d, b), c.written) << c.name;
        EXPECT_EQ(db::load_settings(d).venue_name, c.written ? "Yeni İşletme" : "Kendi Adım")
            << c.name;
    }
    db::Db demo = db::open_database(":memory:");
    db::lock_conn(demo)->exec("UPDATE pos_settings SET setup_completed = 0 WHERE id = 1");
    accounts::Business b;
    b.slug = "demo-restoran";
    b.name = "Demo";
    // The venue looks unconfigured, yet the demo slug alone is enough to refuse the defaults.
    EXPECT_FALSE(accounts::write_first_sign_in_defaults(demo, b));
}

// ---------------------------------------------------------------------------------------------
// Registration

namespace {

const std::string kRegisterPath = "/v1/auth/register";

// The defaults form a complete registration, so a test names only what it changes. The spaces in
// the password are deliberate: later checks expect them to be kept.
HttpResponse register_form(const TestServer& s, const std::string& name,
                           const std::string& email = "yeni@cafe.test",
                           const std::string& phone = "0555 111 22 33",
                           const std::string& password = " gizli şifre ") {
    return http_post_form(s.base_url(), "/register",
                          form_encode({{"name", name}, {"email", email}, {"phone", phone},
                                       {"password", password}}));
}

}  // namespace

TEST(Registration, LocalOnlyAsksForTheCloudAndPutsTheValuesBackEscaped) {
    TestServer server;
    // No cloud address is configured here, so the form can only come back with its error. The name
    // holds the characters that would break out of the value attribute, and the address adds an
    // apostrophe.
    auto r = register_form(server, " A&B <\"Cafe\"> ", "x'@y.test", " 05 ", "p<w>");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(
                  ">Hesap oluşturmak için bulut sunucu bağlantısı gereklidir.</div>"),
              std::string::npos);
    // The fields return exactly as typed, outer spaces included, with only the escaping added.
    EXPECT_NE(r.body.find(R"(value=" A&amp;B &lt;&quot;Cafe&quot;&gt; ")"), std::string::npos);
    EXPECT_NE(r.body.find(R"(value="x&apos;@y.test")"), std::string::npos);
    EXPECT_NE(r.body.find(R"(value=" 05 ")"), std::string::npos);
    // The password is the one field that is not filled in again.
    EXPECT_EQ(r.body.find("p&lt;w&gt;"), std::string::npos);
    EXPECT_TRUE(r.headers_named("Set-Cookie").empty());

    auto page = http_get(server.base_url(), "/register");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Korvel — Hesap Oluştur</title>"), std::string::npos);
    EXPECT_NE(page.body.find("<span>Telefon Numarası (Tekil)</span>"), std::string::npos);
    auto home = http_get(server.base_url(), "/register",
                         {cookie_header({server.business_cookie("demo-restoran")})});
    EXPECT_EQ(home.status, 303);
    EXPECT_EQ(home.header("Location"), "/");
}

TEST(Registration, CloudAnswersDecideThePageOrTheRedirect) {
    FakeCloud cloud;
    TestServer server(with_cloud(cloud.base_url() + "/"));
    // A reply that cannot be read and a connection that fails each have a text of their own, while
    // a readable refusal shows the cloud's message. The last case is a success: ok true is enough,
    // even with status 201 and no business.
    struct Case {
        const char* name;
        FakeReply reply;
        std::string shown;  // error text, or "" for the redirect
    } cases[] = {
        {"conflict", FakeReply::json(409, R"({"ok":false,"message":"E-posta kayıtlı."})"),
         "E-posta kayıtlı."},
        {"ok false", FakeReply::json(200, R"({"ok":false,"message":"Telefon kayıtlı."})"),
         "Telefon kayıtlı."},
        {"not json", FakeReply::text(200, "text/html", "<html>"),
         "Sunucudan geçersiz yanıt alındı."},
        {"dropped", FakeReply::dropped(),
         "Sunucuya ulaşılamadı. Lütfen internet bağlantınızı kontrol edin."},
        {"created without business", FakeReply::json(201, R"({"ok":true,"message":""})"), ""},
    };
    for (const auto& c : cases) {
        cloud.reset();
        cloud.reply("POST", kRegisterPath, c.reply);
        auto r = register_form(server, "  Yeni Cafe ");
        if (c.shown.empty()) {
            EXPECT_EQ(r.status, 303) << c.name;
            EXPECT_EQ(r.header("Location"), "/login?registered=1") << c.name;
        } else {
            EXPECT_EQ(r.status, 200) << c.name;
            EXPECT_NE(r.body.find("<div class=\"login-err\">" + c.shown + "</div>"),
                      std::string::npos)
                << c.name;
            // The form keeps the name with its spaces, while the cloud received it trimmed, as the
            // check of the sent body shows.
            EXPECT_NE(r.body.find(R"(value="  Yeni Cafe ")"), std::string::npos) << c.name;
        }
        // Registering does not sign anyone in. Even a success only leads to the sign-in page.
        EXPECT_TRUE(r.headers_named("Set-Cookie").empty()) << c.name;
        auto sent = cloud.requests_to(kRegisterPath);
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(json::parse(sent[0].body),
                  json({{"name", "Yeni Cafe"}, {"email", "yeni@cafe.test"},
                        {"phone", "0555 111 22 33"}, {"password", " gizli şifre "}}));
        EXPECT_FALSE(sent[0].header("X-Korvel-Sync-Token"));
    }
    std::lock_guard<std::mutex> lk(server.state().accounts.slot->mutex);
    // The one row is the demo business, so no reply in the loop left anything in the accounts. The
    // lock is declared after the server and is therefore released before the server shuts down.
    EXPECT_EQ(accounts::count_businesses(server.state().accounts.slot->conn), 1);
}

TEST(Registration, AcceptedBusinessIsCachedAndThenSignsInLocally) {
    FakeCloud cloud;
    cloud.reply("POST", kRegisterPath,
                FakeReply::json(200, R"({"ok":true,"message":"Hoş geldiniz","business":)" +
                                         cloud_business("pelto", "tok-9",
                                                        R"([{"name":"Moda","slug":"pelto-moda"}])") +
                                         "}"));
    TestServer server(with_cloud(cloud.base_url()));
    auto r = register_form(server, "Pelto Bistro", "owner@pelto.test");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/login?registered=1");
    auto biz = accounts::active_business_by_slug(server.state().accounts, "pelto");
    ASSERT_TRUE(biz);
    EXPECT_EQ(biz->sync_token, "tok-9");
    ASSERT_EQ(biz->branches.size(), 1u);
    EXPECT_EQ(biz->branches[0].slug, "pelto-moda");

    // The password as typed was kept: with the cloud unreachable the local check admits it.
    cloud.reply("POST", kLoginPath, FakeReply::dropped());
    // The local check can admit this only if the password was stored from the form, since the
    // cloud's reply held none. The spaces are part of it.
    EXPECT_EQ(signed_in_slug(sign_in(server, "owner@pelto.test", " gizli şifre ")), "pelto");
}

// ---------------------------------------------------------------------------------------------
// Branch switch

namespace {

const std::string kSwitchPath = "/v1/auth/switch-branch";

// The cloud must be declared before the server, whose initialiser asks it for its address.
// Destruction runs the other way, so the server stops while its cloud still exists.
struct BranchVenue {
    FakeCloud cloud;
    TestServer server{with_cloud(cloud.base_url())};

    BranchVenue() {
        // The spaces around the token are deliberate: the switch test expects the request body to
        // carry it exactly as stored.
        auto cached = accounts::cache_cloud_business(server.state().accounts, "Pelto", "pelto",
                                                     "owner@pelto.test", "pw", "live", "active",
                                                     " tok-1 ");
        // An ASSERT returns from the function it is in, which a constructor does not allow, so a
        // failure here is only recorded and the test goes on.
        EXPECT_TRUE(cached) << cached.error;
    }
    // The slug chooses whose session sends the request, not the branch being asked for.
    HttpResponse post(const std::string& body, const std::string& slug = "pelto") {
        return http_post_json(server.base_url(), "/api/session/branch", body,
                              {cookie_header({server.business_cookie(slug)})});
    }
};

}  // namespace

TEST(BranchSwitch, RefusalsLeaveTheSessionAlone) {
    BranchVenue v;
    const std::string refused_403 = R"({"error":"Şube değiştirilemedi.","ok":false})";
    const std::string unreachable = R"({"error":"API ulaşılamıyor.","ok":false})";
    // Three groups: a readable answer with a bad status gives 403 even if it carries a business,
    // no answer gives 502 with a message, and a 200 without a usable business gives 502 with an
    // empty body.
    struct Case {
        const char* name;
        FakeReply reply;
        int status;
        std::string body;
    } cases[] = {
        {"not found", FakeReply::json(404, R"({"ok":false,"message":"yok"})"), 403, refused_403},
        {"server error with business",
         FakeReply::json(500, R"({"ok":true,"message":"","business":)" +
                                  cloud_business("pelto-moda", "t") + "}"),
         403, refused_403},
        {"dropped", FakeReply::dropped(), 502, unreachable},
        {"no business", FakeReply::json(200, R"({"ok":true,"message":""})"), 502, ""},
        {"not the record", FakeReply::json(200, R"({"ok":true})"), 502, ""},
        {"not json", FakeReply::text(200, "text/plain", "ok"), 502, ""},
        // A slug that cannot be kept here: no success without a usable session.
        {"caching fails", FakeReply::json(200, R"({"ok":true,"message":"","business":)" +
                                                   cloud_business("../etc", "t") + "}"),
         502, ""},
    };
    for (const auto& c : cases) {
        v.cloud.reset();
        v.cloud.reply("POST", kSwitchPath, c.reply);
        auto r = v.post(R"({"target_slug":"pelto-moda"})");
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
        EXPECT_TRUE(r.headers_named("Set-Cookie").empty()) << c.name;
        // One request for each case shows that the refusal follows from the cloud's answer and
        // that a dropped connection is not tried again.
        EXPECT_EQ(v.cloud.requests_to(kSwitchPath).size(), 1u) << c.name;
    }
    EXPECT_FALSE(accounts::active_business_by_slug(v.server.state().accounts, "pelto-moda"));
    // One of the cases dropped the connection, yet the server still counts as online after the
    // last of them.
    EXPECT_TRUE(v.server.state().sync.is_online());

    // Bodies the JSON reader refuses never reach the cloud.
    v.cloud.reset();
    // A missing field, a value of the wrong type and a repeated key are each refused.
    for (const char* body : {R"({})", R"({"target_slug":1})",
                             R"({"target_slug":"a","target_slug":"b"})"})
        EXPECT_EQ(v.post(body).status, 400) << body;
    EXPECT_TRUE(v.cloud.requests().empty());
}

TEST(BranchSwitch, NeedsACloudAndATokenOfTheBusiness) {
    {
        BranchVenue v;
        // The token consists of spaces only, which counts as having no token.
        auto cached = accounts::cache_cloud_business(v.server.state().accounts, "Yerel", "yerel",
                                                     "y@y.test", "pw", "live", "active", "  ");
        ASSERT_TRUE(cached);
        v.server.state().sync.online->store(false);  // the gate admits token-less sessions now
        auto r = v.post(R"({"target_slug":"pelto-moda"})", "yerel");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, R"({"error":"Bulut bağlantısı gerekli.","ok":false})");
        EXPECT_TRUE(v.cloud.requests().empty());
    }
    TestServer local;
    // Here the token is present but no cloud is configured, so the same 400 comes from the other
    // half of the condition.
    accounts::cache_cloud_business(local.state().accounts, "Pelto", "pelto", "o@p.test", "pw",
                                   "live", "active", "tok");
    auto off = http_post_json(local.base_url(), "/api/session/branch",
                              R"({"target_slug":"x"})",
                              {cookie_header({local.business_cookie("pelto")})});
    EXPECT_EQ(off.status, 400);
    EXPECT_EQ(off.body, R"({"error":"Bulut bağlantısı gerekli.","ok":false})");
    // Without a session the request is stopped earlier, with 401 and no body, before the cloud is
    // considered.
    auto none = http_post_json(local.base_url(), "/api/session/branch", R"({"target_slug":"x"})");
    EXPECT_EQ(none.status, 401);
    EXPECT_TRUE(none.body.empty());
}

TEST(BranchSwitch, SwitchesToTheBusinessTheCloudReturns) {
    BranchVenue v;
    auto events = v.server.state().events->subscribe();
    // ok false and a message: only the business counts.
    v.cloud.reply("POST", kSwitchPath,
                  FakeReply::json(200, R"({"ok":false,"message":"X","business":)" +
                                           cloud_business("pelto-moda-2", "tok-2",
                                                          R"([{"name":"Ana","slug":"pelto"}])",
                                                          "moda@pelto.test") +
                                           "}"));
    // The slug is trimmed before it is sent on, and the \t reaches the JSON reader as an escape
    // for a tab. The request asks for "pelto-moda" but the cloud returns "pelto-moda-2", and the
    // session follows the returned one.
    auto r = v.post(R"({"target_slug":"  pelto-moda\t"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body), json({{"ok", true}}));
    EXPECT_EQ(signed_in_slug(r), "pelto-moda-2");

    auto sent = v.cloud.requests_to(kSwitchPath);
    ASSERT_EQ(sent.size(), 1u);
    // The current business proves itself with the token in the body, untrimmed, and the next check
    // makes sure that it is not sent as a header too.
    EXPECT_EQ(json::parse(sent[0].body),
              json({{"slug", "pelto"}, {"sync_token", " tok-1 "}, {"target_slug", "pelto-moda"}}));
    EXPECT_FALSE(sent[0].header("X-Korvel-Sync-Token"));

    auto branch = accounts::active_business_by_slug(v.server.state().accounts, "pelto-moda-2");
    ASSERT_TRUE(branch);
    EXPECT_EQ(branch->sync_token, "tok-2");
    ASSERT_EQ(branch->branches.size(), 1u);
    // As with a sign-in, the branch's database is open by the time the switch is answered.
    EXPECT_TRUE(v.server.state().business_dbs.slot->dbs.count("pelto-moda-2"));
    EXPECT_EQ(events->try_recv().message, "logged_in");
    // The previous business stays as it was.
    EXPECT_TRUE(accounts::active_business_by_slug(v.server.state().accounts, "pelto"));
}

// ---------------------------------------------------------------------------------------------
// Secrets in the logs

TEST(SignInLogs, PasswordsNeverReachTheLogEvenAtTraceLevel) {
    // An unusual text, so a match in the logs can only come from one of the posted passwords.
    const std::string secret = "Zq7-unique-secret-Xw";
    FakeCloud cloud;
    cloud.reply("POST", kLoginPath, FakeReply::json(401, R"({"ok":false,"message":"Hayır"})"));
    cloud.reply("POST", kRegisterPath, FakeReply::dropped());
    {
        // Trace is the most talkative level, so this covers log lines that are normally switched
        // off.
        TestServer server(with_cloud(cloud.base_url(), {{"SPDLOG_LEVEL", "trace"}}));
        // The three posts take different paths with the secret: a sign-in the cloud refuses, a
        // registration whose connection drops, and a sign-in that falls back to the local check.
        sign_in(server, "owner@pelto.test", secret);
        register_form(server, "Pelto", "owner@pelto.test", "0555", secret);
        cloud.reset();
        cloud.reply("POST", kLoginPath, FakeReply::dropped());
        sign_in(server, accounts::demo_email(), secret);

        std::string logs;
        // The logs are searched for below the server's own directory while the server still
        // exists, and other files there are skipped, since databases may hold form data in their
        // own way.
        for (const auto& f : std::filesystem::recursive_directory_iterator(server.base_dir())) {
            if (!f.is_regular_file() || f.path().extension() != ".log") continue;
            std::ifstream in(f.path(), std::ios::binary);
            logs.append(std::istreambuf_iterator<char>(in), {});
        }
        // Without this the secret's absence would prove nothing, because an empty text lacks it
        // too. The dropped connections are what puts "unreachable" into the log.
        EXPECT_NE(logs.find("unreachable"), std::string::npos) << "no log lines were read";
        EXPECT_EQ(logs.find(secret), std::string::npos);
    }
}
