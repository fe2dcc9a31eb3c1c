// The business password change over HTTP, locally and against a fake cloud.
#include <chrono>
#include <mutex>
#include <thread>

#include "accounts/store.hpp"
#include "settings/settings_venue.hpp"
#include "support/fake_cloud.hpp"
#include "support/process_memory.hpp"

namespace korvel::testing {
namespace {

// Compared with the whole Location header, so the text stands here percent-encoded, just as the
// server sends it.
const std::string kChanged = "/settings?tab=account&msg=%C5%9Eifreniz%20ba%C5%9Far%C4%B1yla%20g%C3%BCncellendi.";
const std::string kTooShort =
    "/settings?tab=account&err=Yeni%20%C5%9Fifre%20en%20az%206%20karakter%20olmal%C4%B1d%C4%B1r.";

// The demo business's stored password, and changing it behind the server's back.
struct AccountsRow {
    // A reference to the running server's own accounts, so this object must not outlive the
    // server. The server uses the same connection from its own threads, which is why both methods
    // hold the slot's mutex while they touch it.
    const accounts::AccountsDb& accounts;
    std::string password() {
        std::lock_guard lk(accounts.slot->mutex);
        return accounts.slot->conn.query_text("SELECT password FROM businesses WHERE slug = 'demo-restoran'");
    }
    // A column name cannot be bound as a parameter, so it is joined into the statement; the tests
    // pass it only as a literal. The value is bound.
    void set(const std::string& column, const std::string& v) {
        std::lock_guard lk(accounts.slot->mutex);
        accounts.slot->conn.execute("UPDATE businesses SET " + column + " = ?1 WHERE slug = 'demo-restoran'", v);
    }
};

// Builds the form body with every byte escaped, letters included, so spaces and Turkish letters
// arrive exactly as given. The byte C5, for example, gives 'C' from its upper four bits and '5'
// from its lower four.
std::string change(const std::string& current, const std::string& next, const std::string& confirm) {
    auto enc = [](const std::string& s) {
        std::string out;
        // The bytes are read as unsigned; a negative char shifted right would index before the
        // start of the digits.
        for (unsigned char c : s) {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        return out;
    };
    return "current_password=" + enc(current) + "&new_password=" + enc(next) + "&confirm_password=" + enc(confirm);
}

class LocalPassword : public SettingsVenue {
protected:
    // The server belongs to the base class and so exists before this member takes its accounts.
    AccountsRow row{server.state().accounts};
    testsupport::HttpResponse send(const std::string& body, const std::string& staff = "") {
        return form("/settings/account/password", body, staff);
    }
};

TEST_F(LocalPassword, ChecksTheCurrentPasswordAndStoresAHashOfTheNewOne) {
    row.set("password", "eski-sifre");  // in the clear, as an earlier installation kept it
    // The new password is acceptable and typed alike twice, so only the current one can be at
    // fault.
    auto wrong = send(change("yanlis", "yeni-sifre", "yeni-sifre"));
    // The whole message percent-encoded: no raw UTF-8 in the Location header.
    EXPECT_TRUE(redirected(wrong, "/settings?tab=account&err=Mevcut%20%C5%9Fifre%20hatal%C4%B1."));
    EXPECT_EQ(row.password(), "eski-sifre");

    // This change starts from a password kept in the clear and leaves a hash behind. The next one
    // starts from that hash, so both kinds are accepted as the current password.
    ASSERT_TRUE(redirected(send(change("eski-sifre", " yeni-sifre ", " yeni-sifre ")), kChanged));
    const std::string stored = row.password();
    EXPECT_TRUE(accounts::is_password_hash(stored));
    EXPECT_TRUE(accounts::password_matches(stored, " yeni-sifre "));  // posted text, not trimmed
    ASSERT_TRUE(redirected(send(change(" yeni-sifre ", "ucuncu-sifre", "ucuncu-sifre")), kChanged));
    EXPECT_TRUE(accounts::password_matches(row.password(), "ucuncu-sifre"));
}

TEST_F(LocalPassword, NewPasswordRulesComeBeforeAnyCheck) {
    const std::string before = row.password();
    struct Case {
        std::string next, confirm, location;
    };
    // The two entries are compared untrimmed, so one trailing space makes them differ. The length
    // is taken after trimming: "  abcde  " has nine characters but counts as five, one short of
    // the six required.
    const Case cases[] = {
        {"abcdef", "abcdef ", "/settings?tab=account&err=Yeni%20%C5%9Fifreler%20e%C5%9Fle%C5%9Fmiyor."},
        {"  abcde  ", "  abcde  ", kTooShort},
        {"şşş", "şşş", kTooShort},  // six bytes, three letters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        EXPECT_TRUE(redirected(send(change("kelp908", c.next, c.confirm)), c.location));
    }
    EXPECT_EQ(row.password(), before);
    // Six letters ş pass the length rule (and then fail on the current password).
    EXPECT_NE(send(change("not-it", "şşşşşş", "şşşşşş")).header("Location").value_or(""), kTooShort);
}

TEST_F(LocalPassword, NeedsABusinessSessionAndTheSettingsRight) {
    // Sent without any cookie, so there is no business session at all.
    auto no_biz = testsupport::http_post_form(server.base_url(), "/settings/account/password",
                                              change("kelp908", "yeni-sifre", "yeni-sifre"));
    EXPECT_EQ(no_biz.status, 303);  // the gate sends it to the login page
    EXPECT_NE(no_biz.header("Location").value_or(""), kChanged);

    // This staff member may use the kitchen display only, so the request is sent to /kds and not
    // answered with a 403. The current password sent is the right one, which leaves the missing
    // right as the only obstacle.
    insert("INSERT INTO staff_members (name, role, can_pos, can_online, can_kds, can_reports, can_settings) "
           "VALUES ('Mutfak', 'Kitchen', 0, 0, 1, 0, 0)");
    const std::string before = row.password();
    EXPECT_TRUE(redirected(send(change("kelp908", "yeni-sifre", "yeni-sifre"), "Mutfak"), "/kds"));
    EXPECT_EQ(row.password(), before);
}

// Starts its own server, because the cloud's address has to be among the options when the server
// is created.
class CloudPassword : public ::testing::Test {
protected:
    // Declared before the server, which takes its address from here. Members are destroyed in
    // reverse order, so the cloud also outlasts the server.
    testsupport::FakeCloud cloud;
    // One worker: a request that waited on the cloud there would hold up every other one.
    testsupport::TestServer server{testsupport::TestServerOptions{{{"KORVEL_SYNC_API_URL", cloud.base_url() + "/"}}, 1}};
    AccountsRow row{server.state().accounts};

    testsupport::HttpResponse send(const std::string& body) {
        return testsupport::http_post_form(server.base_url(), "/settings/account/password", body,
                                           {testsupport::cookie_header({server.business_cookie("demo-restoran")})});
    }
};

TEST_F(CloudPassword, TheCloudIsAskedFirstWithTheTokenAndTheTextsAsPosted) {
    // The token is stored with blanks around it and has to reach the cloud without them, as the
    // header check below shows.
    row.set("sync_token", "  tok-123 ");
    // The current password is right locally, yet the cloud's refusal decides and nothing is
    // stored.
    cloud.reply("POST", "/v1/venues/demo-restoran/password", testsupport::FakeReply::json(401, "{}"));
    const std::string before = row.password();
    EXPECT_TRUE(redirected(send(change("kelp908", " yeni-sifre", " yeni-sifre")),
                           "/settings?tab=account&err=Mevcut%20%C5%9Fifre%20hatal%C4%B1%20veya%20sunucu%20reddetti."));
    EXPECT_EQ(row.password(), before);

    // The reset also forgets the requests seen so far; without it the refused attempt would be
    // counted below as well.
    cloud.reset();
    cloud.reply("POST", "/v1/venues/demo-restoran/password", testsupport::FakeReply::json(200, "{}"));
    ASSERT_TRUE(redirected(send(change("kelp908", " yeni-sifre", " yeni-sifre")), kChanged));
    auto seen = cloud.requests_to("/v1/venues/demo-restoran/password");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("X-Korvel-Sync-Token").value_or(""), "tok-123");
    // The new password keeps its leading space, and the confirmation is not passed on.
    EXPECT_EQ(seen[0].body, R"({"current_password":"kelp908","new_password":" yeni-sifre"})");
    EXPECT_TRUE(accounts::password_matches(row.password(), " yeni-sifre"));

    // Accepted by the cloud but not matching locally: still a success; the local row stays.
    const std::string now = row.password();
    EXPECT_TRUE(redirected(send(change("other", "dorduncu", "dorduncu")), kChanged));
    EXPECT_EQ(row.password(), now);

    // A dropped connection is not taken for a yes: even with the right current password, the local
    // row is not changed on its own.
    cloud.reset();
    cloud.reply("POST", "/v1/venues/demo-restoran/password", testsupport::FakeReply::dropped());
    EXPECT_TRUE(redirected(send(change(" yeni-sifre", "besinci", "besinci")),
                           "/settings?tab=account&err=Sunucuya%20ba%C4%9Flan%C4%B1lamad%C4%B1."));
    EXPECT_EQ(row.password(), now);
}

TEST_F(CloudPassword, ASlowCloudHoldsUpNoOtherRequestAndAHostileAnswerIsNoAnswer) {
    using namespace std::chrono_literals;
    const std::string path = "/v1/venues/demo-restoran/password";
    const std::string unreachable = "/settings?tab=account&err=Sunucuya%20ba%C4%9Flan%C4%B1lamad%C4%B1.";
    row.set("sync_token", "tok");
    testsupport::FakeReply slow = testsupport::FakeReply::json(200, "{}");
    slow.delay = 3s;
    cloud.reply("POST", path, slow);
    testsupport::HttpResponse slow_answer;
    // The change runs on its own thread because it waits for the cloud, while this thread sends
    // the other request.
    std::thread changing([&] { slow_answer = send(change("kelp908", "yeni-sifre", "yeni-sifre")); });
    // The clock may start only once the cloud holds the request; before that the server might not
    // be waiting yet and the measurement would prove nothing.
    ASSERT_TRUE(cloud.wait_for_requests(1));
    const auto t0 = std::chrono::steady_clock::now();
    auto other = testsupport::http_get(server.base_url(), "/api/sync-status",
                                       {testsupport::cookie_header({server.business_cookie("demo-restoran")})});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);  // alone a few ms; held up is 3 s
    EXPECT_EQ(other.status, 200);
    // The other thread writes slow_answer, so it may be read only after the join.
    changing.join();
    EXPECT_TRUE(redirected(slow_answer, kChanged));

    // A 200 whose body never ends or inflates without end is not taken as the cloud's yes.
    const std::string before = row.password();
    // 3ull << 30 is 3 GiB once inflated. The current password sent is the one the slow change has
    // just set, so an answer wrongly taken for a yes would change the row.
    for (auto hostile : {testsupport::FakeReply::endless(200), testsupport::FakeReply::gzip_zeros(200, 3ull << 30)}) {
        cloud.reset();
        cloud.reply("POST", path, hostile);
        EXPECT_TRUE(redirected(send(change("yeni-sifre", "baska-sifre", "baska-sifre")), unreachable));
    }
    EXPECT_EQ(row.password(), before);
    // The server runs inside this process, so its memory is part of the peak. Holding either
    // answer whole would go far past 100 MiB.
    EXPECT_LT(testsupport::peak_rss_mib(), 100);
}

}  // namespace
}  // namespace korvel::testing
