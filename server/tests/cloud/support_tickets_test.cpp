// The support page and ticket submission, locally and against a fake cloud.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/cloud_venue.hpp"
#include "support/http_client.hpp"

namespace korvel::testing {
namespace {

using nlohmann::json;
using testsupport::FakeReply;

// Each test scripts a reply on the fake cloud, calls the real server over HTTP with a business
// session cookie, and then checks two sides: the page or JSON that came back, and the requests the
// fake cloud recorded. The stored token and the online flag decide whether the server asks the
// cloud at all, so tests set them before the call. Where several cases share one test, the cloud
// is reset before each, so replies and request records do not carry over. The last test runs a
// plain server with no cloud behind it.
const std::string kTickets = "/v1/tickets/demo-restoran";

// The default token is stored with a blank on each side, so the header checks also cover blanks.
// Tests that need a token that counts as missing overwrite it with spaces only.
class SupportTickets : public CloudVenue {
protected:
    SupportTickets() { set_token("demo-restoran", " tok "); }
    testsupport::HeaderList session() {
        return {testsupport::cookie_header({server.business_cookie("demo-restoran")})};
    }
    // Expects 200 whatever the cloud did, so each failure case also proves that the page still
    // renders. EXPECT is used because ASSERT macros cannot return from a function that yields a
    // value.
    testsupport::HttpResponse page() {
        auto r = testsupport::http_get(server.base_url(), "/support", session());
        EXPECT_EQ(r.status, 200);
        return r;
    }
    // Takes raw JSON text, which lets a test send a null note or leave the title out altogether.
    testsupport::HttpResponse submit(const std::string& body) {
        return testsupport::http_post_json(server.base_url(), "/api/support/ticket", body, session());
    }
    static bool has(const testsupport::HttpResponse& r, const std::string& text) {
        return r.body.find(text) != std::string::npos;
    }
};

TEST_F(SupportTickets, ThePageSplitsTheCloudsTicketsAndEscapesThem) {
    // Three tickets cover the split: "in_progress" and "DONE" count as open, and only the exact
    // "done" as completed, giving 2 and 1. The unknown "extra" key must not upset the reader.
    cloud.reply("GET", kTickets, FakeReply::json(200, R"({"tickets":[
        {"id":7,"title":"<b>Yazıcı</b>","status":"in_progress","note":"Fiş & çıkmıyor","created_at":"2026-01-02 10:00","updated_at":"2026-01-03 09:00"},
        {"id":8,"title":"Menü","status":"DONE","note":"","created_at":"2026-01-04 10:00"},
        {"id":9,"title":"Kasa","status":"done","note":"n","admin_note":"<i>Çözüldü</i>","created_at":"2026-01-01 10:00","updated_at":"2026-01-05 11:00"}
    ],"extra":1})"));
    auto r = page();
    auto sent = cloud.requests_to(kTickets);
    // ASSERT stops the test here, since indexing sent[0] on an empty list would be undefined
    // behaviour.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("X-Korvel-Sync-Token"), "tok");
    EXPECT_TRUE(has(r, "<title>Korvel - Destek Talepleri</title>"));
    EXPECT_TRUE(has(r, "Açık Talepler (2)"));
    EXPECT_TRUE(has(r, "Tamamlananlar (1)"));
    EXPECT_TRUE(has(r, "Bulut Bağlı"));
    EXPECT_TRUE(has(r, "SYNC (0)"));
    EXPECT_TRUE(has(r, "#7 &bull; &lt;b&gt;Yazıcı&lt;/b&gt;"));
    // Finding the escaped title is not enough; this rules out a second, raw copy elsewhere on the
    // page.
    EXPECT_FALSE(has(r, "<b>Yazıcı</b>"));
    EXPECT_TRUE(has(r, R"(<span class="badge ready">İşlemde</span>)"));
    EXPECT_TRUE(has(r, R"(<span class="badge">Açıldı</span>)"));  // "DONE" is not done
    EXPECT_TRUE(has(r, R"(<span class="badge ready">Tamamlandı</span>)"));
    EXPECT_TRUE(has(r, "Oluşturma: 2026-01-02 10:00 &middot; Güncelleme: 2026-01-03 09:00"));
    EXPECT_TRUE(has(r, "Oluşturma: 2026-01-04 10:00</small>"));  // no update time, no dot
    // On a completed ticket the update time is labelled as the closing time, while ticket 7, still
    // open, shows the same field as an update.
    EXPECT_TRUE(has(r, "Oluşturma: 2026-01-01 10:00 &middot; Kapanış: 2026-01-05 11:00"));
    EXPECT_TRUE(has(r, "Fiş &amp; çıkmıyor"));
    EXPECT_TRUE(has(r, "Çözüm / Kapatma Notu:</b> &lt;i&gt;Çözüldü&lt;/i&gt;"));
    EXPECT_FALSE(has(r, "role=\"alert\""));
    EXPECT_FALSE(has(r, "Açık veya işlemde olan destek talebi yok."));
}

TEST_F(SupportTickets, EveryCloudFailureBecomesANoticeOrAnEmptyPage) {
    struct Case {
        const char* name;
        std::optional<FakeReply> reply;
        const char* notice;  // nullptr: none
    };
    // Only an HTTP error and a dropped connection produce a notice. Replies that arrive with 200
    // but hold no usable list show a plain empty page: the null title case sends one ticket, yet
    // the open count must be 0.
    const Case cases[] = {
        {"404", FakeReply::json(404, "{}"), "Sunucu yanıtı: HTTP 404 Not Found"},
        {"dropped", FakeReply::dropped(), "Destek sunucusuna şu anda ulaşılamıyor (çevrimdışı)."},
        {"empty list", FakeReply::json(200, R"({"tickets":[]})"), nullptr},
        {"no list", FakeReply::json(200, "{}"), nullptr},
        {"null title", FakeReply::json(200, R"({"tickets":[{"id":1,"title":null,"status":"x","note":"","created_at":""}]})"), nullptr},
        {"endless", FakeReply::endless(200), nullptr},
    };
    for (const auto& c : cases) {
        cloud.reset();
        cloud.reply("GET", kTickets, *c.reply);
        auto r = page();
        if (c.notice) {
            // The match runs from the role attribute to the closing tag, so the notice must be the
            // element's entire text, with nothing added before or after it.
            EXPECT_TRUE(has(r, std::string("role=\"alert\">") + c.notice + "</div>")) << c.name;
        } else {
            EXPECT_FALSE(has(r, "role=\"alert\"")) << c.name;
        }
        EXPECT_TRUE(has(r, "Açık veya işlemde olan destek talebi yok.")) << c.name;
        EXPECT_TRUE(has(r, "Henüz tamamlanan destek talebi yok.")) << c.name;
        EXPECT_TRUE(has(r, "Açık Talepler (0)")) << c.name;
    }

    // A token of spaces asks nobody.
    cloud.reset();
    set_token("demo-restoran", "   ");
    st.sync.online->store(false);  // else the gate sends a tokenless business to sign in
    auto r = page();
    EXPECT_TRUE(has(r, "Destek kayıtları için bulut senkronizasyon tokenı gerekli."));
    EXPECT_TRUE(has(r, "Çevrimdışı"));
    // The missing token is noticed before any request is made, so the cloud must have seen none.
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(SupportTickets, SubmissionSendsTheTrimmedTicketWithTheTokenAsStored) {
    cloud.reply("POST", "/v1/tickets", FakeReply::json(201, R"({"id":5})"));
    auto ok = submit(R"({"title":"  Yazıcı  ","note":null})");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(json::parse(ok.body), (json{{"ok", true}}));
    auto sent = cloud.requests_to("/v1/tickets");
    ASSERT_EQ(sent.size(), 1u);
    // Comparing parsed JSON ignores key order but not extra keys. The title loses its outer blanks
    // and the null note is sent as an empty string.
    EXPECT_EQ(json::parse(sent[0].body), (json{{"venue_id", "demo-restoran"}, {"title", "Yazıcı"}, {"note", ""}}));
    // Sent as stored; the blanks around it are not part of a header value on the wire.
    EXPECT_EQ(sent[0].header("X-Korvel-Sync-Token"), "tok");

    struct Case {
        const char* name;
        std::optional<FakeReply> reply;  // nullopt: no call expected
        std::string body;
        int status;
        std::string error;  // a prefix of the error text
    };
    // A blank title is turned down locally with 400 and never reaches the cloud. Any cloud failure
    // here becomes 502, whether the cloud answered 500 or 412 or dropped the connection; the
    // original status survives only in the error text.
    const Case cases[] = {
        {"blank title", std::nullopt, R"({"title":"   ","note":"x"})", 400, "Subject is required"},
        {"refused", FakeReply::json(500, "{}"), R"({"title":"T"})", 502, "API returned HTTP 500 Internal Server Error"},
        {"412", FakeReply::json(412, "{}"), R"({"title":"T"})", 502, "API returned HTTP 412 Precondition Failed"},
        {"dropped", FakeReply::dropped(), R"({"title":"T"})", 502, "Cloud API unreachable: "},
    };
    for (const auto& c : cases) {
        cloud.reset();
        if (c.reply) cloud.reply("POST", "/v1/tickets", *c.reply);
        auto r = submit(c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        auto j = json::parse(r.body);
        EXPECT_EQ(j["ok"], false) << c.name;
        // With a start position of 0, rfind can match only at the beginning, so a result of 0
        // means "starts with". The dropped case needs this because its expected text ends at the
        // colon, before the detail.
        EXPECT_EQ(j["error"].get<std::string>().rfind(c.error, 0), 0u) << c.name << ": " << j["error"];
        if (!c.reply) {
            EXPECT_TRUE(cloud.requests().empty()) << c.name;
        }
    }
    EXPECT_EQ(submit(R"({"note":"x"})").status, 400);  // no title: refused by the reader

    cloud.reset();
    // A single blank counts as no token, so the submission gets 401 and a request to sign in
    // again, and nothing is sent.
    set_token("demo-restoran", " ");
    st.sync.online->store(false);
    auto no_token = submit(R"({"title":"T"})");
    EXPECT_EQ(no_token.status, 401);
    EXPECT_EQ(json::parse(no_token.body)["error"], "Please sign out and sign back in to refresh your cloud token.");
    EXPECT_TRUE(cloud.requests().empty());
}

// With the cloud off, the page still answers and asks for a token, and its badge reads LOCAL
// instead of SYNC. A submission fails with 400 for the missing configuration, not with the 401
// that a missing token gives when a cloud is configured.
TEST(SupportTicketsCloudOff, ThePageNeedsATokenAndSubmissionsNeedTheCloud) {
    testsupport::TestServer server;
    const testsupport::HeaderList session = {testsupport::cookie_header({server.business_cookie("demo-restoran")})};
    auto r = testsupport::http_get(server.base_url(), "/support", session);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Destek kayıtları için bulut senkronizasyon tokenı gerekli."), std::string::npos);
    EXPECT_NE(r.body.find("Çevrimdışı"), std::string::npos);
    EXPECT_NE(r.body.find("LOCAL (0)"), std::string::npos);
    auto t = testsupport::http_post_json(server.base_url(), "/api/support/ticket", R"({"title":"T"})", session);
    EXPECT_EQ(t.status, 400);
    EXPECT_EQ(json::parse(t.body), (json{{"ok", false}, {"error", "Cloud API is not configured"}}));
}

}  // namespace
}  // namespace korvel::testing
