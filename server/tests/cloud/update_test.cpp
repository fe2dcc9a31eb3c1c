// The version check and the update installation against a fake cloud, its https front and a
// stand-in for the platform's code-signature verifier.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/cloud_venue.hpp"
#include "platform/installer.hpp"
#include "routes/support/update.hpp"
#include "support/child_process.hpp"
#include "support/fake_tls.hpp"
#include "support/http_client.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using routes::support::parse_version;
using testsupport::FakeReply;

// Pins down how a version text becomes three numbers: a part that cannot be read counts as 0
// without spoiling the others, missing parts are 0, and a fourth part is ignored.
TEST(ParseVersion, ReadsPrefixesSuffixesAndBadPartsAsTheRulesSay) {
    using V = std::array<std::uint64_t, 3>;
    // One v and then one V may lead, in that order, so "Vv1.2" keeps a v in its first part and
    // reads 0 there. A dash suffix is dropped from the third part only: "4-beta" gives 4, but
    // "2-rc1" in second place gives 0. One plus sign is accepted, two are not. The largest 64-bit
    // value is kept, and a number beyond it becomes 0.
    const std::pair<const char*, V> cases[] = {
        {"v1.2.3", {1, 2, 3}},        {"V2.0", {2, 0, 0}},
        {"vV3.1.4-beta", {3, 1, 4}},  {"Vv1.2", {0, 2, 0}},
        {"1.2.3.4", {1, 2, 3}},       {" 1.10 ", {1, 10, 0}},
        {"1.2-rc1", {1, 0, 0}},       {"1..3", {1, 0, 3}},
        {"+1.+2.+3", {1, 2, 3}},      {"", {0, 0, 0}},
        {"99999999999999999999.1.2", {0, 1, 2}},
        {"18446744073709551615.0.1", {UINT64_MAX, 0, 1}},
        {"1.2.3+build5", {1, 2, 0}},  {"1.-2.3", {1, 0, 3}},
        {"++1.2.3", {0, 2, 3}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_version(text), expected) << text;
    EXPECT_GT(parse_version("0.10.0"), parse_version("0.9.9"));  // numbers, not text
}

// A venue with its fake cloud, plus an https front before that cloud and a temporary folder of its
// own. The offered URL, the CA file, the verifier and the environment variables belong to the
// process rather than to the fixture, so the constructor sets what the tests need and the
// destructor puts back what would reach later tests.
class Update : public CloudVenue {
protected:
    testsupport::FakeTlsFront tls{cloud.port()};
    testsupport::TempDir tmp;
    // Built from the front's address, so it has to be declared after tls.
    std::string installer_url = tls.base_url() + "/files/Korvel-Setup.exe";

    Update() {
        set_token("demo-restoran", "tok");
        // An offer made by an earlier test in this process would otherwise still be open for
        // installation.
        routes::support::set_offered_installer_url(std::nullopt);
        // Lets the download accept the certificate of the fake https front.
        routes::support::set_installer_download_ca_file(tls.ca_file());
        ::setenv("TMPDIR", tmp.path.c_str(), 1);
        ::setenv("KORVEL_CLIENT_VERSION", "0.9.9", 1);
    }
    ~Update() override {
        // The verifiers set by the tests capture their local variables by reference, so none may
        // stay installed after a test.
        platform::set_installer_verifier(nullptr);
        routes::support::set_installer_download_ca_file({});
        ::unsetenv("TMPDIR");
        ::unsetenv("KORVEL_CLIENT_VERSION");
    }
    testsupport::HeaderList session() {
        return {testsupport::cookie_header({server.business_cookie("demo-restoran")})};
    }
    json version_check() {
        auto r = testsupport::http_get(server.base_url(), "/api/version-check", session());
        EXPECT_EQ(r.status, 200);
        return json::parse(r.body);
    }
    testsupport::HttpResponse install(const std::string& url) {
        return testsupport::http_post_json(server.base_url(), "/api/update/install",
                                           json{{"download_url", url}}.dump(), session());
    }
    // Makes a URL the offered one by the same way a client does, through a version check. The
    // spaces around it come back unchanged in the answer, while the tests install with the bare
    // URL, so the comparison ignores them.
    void offer(const std::string& url) {
        cloud.reply("GET", "/v1/version",
                    FakeReply::json(200, json{{"latest_version", "1.0.0"}, {"download_url", " " + url + " "}}.dump()));
        ASSERT_EQ(version_check()["download_url"], " " + url + " ");
    }
    // TMPDIR points at this folder, so a download left behind would show up here.
    bool tmp_is_empty() { return std::filesystem::is_empty(tmp.path); }
};

TEST_F(Update, VersionCheckComparesWithTheRunningVersionAndFallsBackAsTheAnswerAllows) {
    struct Case {
        const char* name;
        FakeReply reply;
        json expected;
    };
    // Three kinds of result. A usable answer is compared with 0.9.9, and a missing or wrongly
    // typed field falls back on its own, such as the URL given as 7. JSON that is not an object
    // still counts as an answer, without an update. A refusal, a non-JSON body or an endless one
    // gives ok false and leaves out the remaining fields.
    const Case cases[] = {
        {"newer", FakeReply::json(200, R"({"latest_version":"0.10.0","download_url":"https://dl/x.exe","release_notes":"Yeni"})"),
         {{"ok", true}, {"update_available", true}, {"current_version", "0.9.9"}, {"latest_version", "0.10.0"},
          {"download_url", "https://dl/x.exe"}, {"release_notes", "Yeni"}}},
        {"same, fields of other types", FakeReply::json(200, R"({"latest_version":"v0.9.9","download_url":7,"release_notes":""})"),
         {{"ok", true}, {"update_available", false}, {"current_version", "0.9.9"}, {"latest_version", "v0.9.9"},
          {"download_url", "https://korvel.app"}, {"release_notes", ""}}},
        {"older", FakeReply::json(200, R"({"latest_version":"0.9.8"})"),
         {{"ok", true}, {"update_available", false}, {"current_version", "0.9.9"}, {"latest_version", "0.9.8"},
          {"download_url", "https://korvel.app"}, {"release_notes", ""}}},
        {"not an object", FakeReply::json(200, "[1]"),
         {{"ok", true}, {"update_available", false}, {"current_version", "0.9.9"}, {"latest_version", "0.9.9"},
          {"download_url", "https://korvel.app"}, {"release_notes", ""}}},
        {"refused", FakeReply::json(503, "{}"), {{"ok", false}, {"update_available", false}, {"current_version", "0.9.9"}}},
        {"not JSON", FakeReply::text(200, "text/html", "<html>"),
         {{"ok", false}, {"update_available", false}, {"current_version", "0.9.9"}}},
        {"endless", FakeReply::endless(200), {{"ok", false}, {"update_available", false}, {"current_version", "0.9.9"}}},
    };
    for (const auto& c : cases) {
        cloud.reset();
        cloud.reply("GET", "/v1/version", c.reply);
        EXPECT_EQ(version_check(), c.expected) << c.name;
    }
    // The venue has a sync token, but the version request does not send it. The reset in the loop
    // leaves only the last case's request to look at.
    EXPECT_FALSE(cloud.requests_to("/v1/version").at(0).header("X-Korvel-Sync-Token"));
    ::setenv("KORVEL_CLIENT_VERSION", "  ", 1);
    // A variable holding only blanks counts as unset, and the built-in version is used. The cloud
    // still gives the endless answer, which does not matter because current_version is present in
    // failed checks too.
    EXPECT_EQ(version_check()["current_version"], "0.3.0");

    // The maker's site stands in for a missing URL but is never offered for installation.
    EXPECT_EQ(install("https://korvel.app").status, 400);
}

TEST_F(Update, OnlyTheOfferedHttpsUrlIsEverDownloaded) {
    auto none = install(installer_url);
    EXPECT_EQ(none.status, 400);  // nothing offered yet
    EXPECT_EQ(json::parse(none.body), (json{{"ok", false}, {"error", "Invalid download URL"}}));
    offer(installer_url);
    // Forgets the request made by the offer, so the empty list below shows that no refused install
    // reached the cloud.
    cloud.reset();
    // Cutting five characters removes "https", giving the same address with http and with HTTPS;
    // the third variant adds one letter at the end. The match is exact, down to the case of the
    // scheme.
    for (const std::string& url : {std::string("http") + installer_url.substr(5), installer_url + "x",
                                   std::string("HTTPS") + installer_url.substr(5)}) {
        auto r = install(url);
        EXPECT_EQ(r.status, 400) << url;
        EXPECT_EQ(json::parse(r.body)["error"], "Invalid download URL") << url;
    }
    EXPECT_TRUE(cloud.requests().empty());

    // An http offer is never downloaded either.
    offer(cloud.base_url() + "/files/Korvel-Setup.exe");
    cloud.reset();
    // Here the URL matches the offer exactly, so it is the scheme alone that gets it refused.
    EXPECT_EQ(install(cloud.base_url() + "/files/Korvel-Setup.exe").status, 400);
    EXPECT_TRUE(cloud.requests().empty());
}

// Goes through both ways to be refused, first without a verifier set and then with one that says
// no. Either way the file is downloaded, deleted and not started.
TEST_F(Update, AnInstallerTheVerifierRefusesIsDeletedAndNeverRuns) {
    // Lies beside the temporary folder, not in it, so it cannot disturb the check for emptiness;
    // the process id keeps parallel runs apart.
    const std::filesystem::path marker = tmp.path.parent_path() / ("korvel-ran-" + std::to_string(::getpid()));
    // The installer is a real shell script that would create the marker, so its absence proves
    // that nothing ran.
    cloud.reply("GET", "/files/Korvel-Setup.exe",
                FakeReply::text(200, "application/octet-stream", "#!/bin/sh\ntouch " + marker.string() + "\n"));
    offer(installer_url);

    // This platform has no verifier of its own: every installer is refused.
    auto r = install(installer_url);
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(json::parse(r.body), (json{{"ok", false}, {"error", "Failed to download installer"}}));
    EXPECT_TRUE(tmp_is_empty());

    std::vector<std::string> pins;
    platform::set_installer_verifier([&](const std::filesystem::path& f, std::string_view pin, std::string&) {
        pins.emplace_back(pin);
        // A fresh folder of its own that nobody else may enter.
        EXPECT_EQ(f.parent_path().parent_path(), tmp.path);
        EXPECT_EQ(f.filename(), "Korvel-Setup.exe");
        EXPECT_EQ(std::filesystem::status(f.parent_path()).permissions(), std::filesystem::perms::owner_all);
        // While it is being verified the file has no execute permission, not even for its owner.
        EXPECT_EQ(std::filesystem::status(f).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return false;
    });
    EXPECT_EQ(install(installer_url).status, 502);
    // Compares the whole list, so it also shows that the verifier was asked exactly once, and with
    // the pinned signer.
    EXPECT_EQ(pins, std::vector<std::string>{std::string(platform::pinned_installer_signer())});
    EXPECT_TRUE(tmp_is_empty());
    // A script started by mistake runs in another process and needs a moment before its marker can
    // be seen.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // One download for each of the two refused installs: the decision comes after the file has
    // arrived.
    EXPECT_EQ(cloud.requests_to("/files/Korvel-Setup.exe").size(), 2u);
}

TEST_F(Update, DownloadFailuresAnswerTheirOwnTextsAndLeaveNothingBehind) {
    bool asked = false;
    // Would accept anything, so only the download itself can make these cases fail; the flag shows
    // that verification was not reached.
    platform::set_installer_verifier([&](const std::filesystem::path&, std::string_view, std::string&) {
        asked = true;
        return true;
    });
    struct Case {
        const char* name;
        FakeReply reply;
        json expected;
    };
    // Answers the https request with a redirect to the cloud's plain http port, which the download
    // must not follow.
    FakeReply to_http = FakeReply::text(302, "text/plain", "");
    to_http.headers.emplace_back("Location", cloud.base_url() + "/files/Korvel-Setup.exe");
    // An error status is passed on with its number and name, and a broken transfer or refused
    // redirect gets the general text. For the two oversized bodies the answer has no error field
    // at all, which comparing the whole object checks.
    const Case cases[] = {
        {"404", FakeReply::text(404, "text/plain", "no"), {{"ok", false}, {"error", "HTTP 404 Not Found"}}},
        {"412", FakeReply::text(412, "text/plain", "no"), {{"ok", false}, {"error", "HTTP 412 Precondition Failed"}}},
        {"redirect to http", to_http, {{"ok", false}, {"error", "Failed to download installer"}}},
        {"dropped", FakeReply::dropped(), {{"ok", false}, {"error", "Failed to download installer"}}},
        {"endless", FakeReply::endless(200), {{"ok", false}}},
        {"3 GiB of gzip zeros", FakeReply::gzip_zeros(200, 3ull << 30), {{"ok", false}}},
    };
    offer(installer_url);
    for (const auto& c : cases) {
        // Clears the script and the requests of the fake cloud only. The offer is kept by the
        // server, so one offer before the loop serves all the cases.
        cloud.reset();
        cloud.reply("GET", "/files/Korvel-Setup.exe", c.reply);
        auto r = install(installer_url);
        EXPECT_EQ(r.status, 502) << c.name;
        EXPECT_EQ(json::parse(r.body), c.expected) << c.name;
        EXPECT_TRUE(tmp_is_empty()) << c.name;
    }
    EXPECT_FALSE(asked);
}

TEST_F(Update, AVerifiedInstallerStartsWithItsArgumentsAndTheServerEnds) {
    // The server ends its whole process after starting the installer, so this runs in a child
    // that starts the test afresh (its own server and fake cloud); the child inherits the
    // marker's path through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only the parent chooses the path. The child finds the variable already set and keeps it; a
    // path built from its own process id would be a different one, and the parent would wait for
    // the wrong file.
    if (!std::getenv("KORVEL_TEST_INSTALLER_MARKER")) {
        const auto path = tmp.path.parent_path() / ("korvel-args-" + std::to_string(::getpid()));
        ::setenv("KORVEL_TEST_INSTALLER_MARKER", path.c_str(), 1);
    }
    const std::filesystem::path marker = std::getenv("KORVEL_TEST_INSTALLER_MARKER");
    const std::string script = "#!/bin/sh\necho \"$@\" > " + marker.string() + "\n";
    // The exit code tells the outcomes apart: 0 when the server ended the process itself, 3 when
    // the install answer was wrong, 4 when the process was still alive 10 seconds later.
    EXPECT_EXIT(
        {
            cloud.reply("GET", "/files/Korvel-Setup.exe", FakeReply::text(200, "application/octet-stream", script));
            offer(installer_url);
            platform::set_installer_verifier([&](const std::filesystem::path& f, std::string_view, std::string&) {
                // Accepts the file only if its bytes equal the script the cloud served, so the
                // start also proves that the download arrived whole.
                std::ifstream in(f, std::ios::binary);
                return std::string(std::istreambuf_iterator<char>(in), {}) == script;
            });
            auto r = install(installer_url);
            if (r.status != 200 || json::parse(r.body) != json{{"ok", true}}) std::_Exit(3);
            std::this_thread::sleep_for(10s);
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(0), "");
    // The installer is a process of its own and may write its marker after the child has ended,
    // hence the polling.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }, 3s));
    std::ifstream in(marker);
    std::string args;
    std::getline(in, args);
    EXPECT_EQ(args, "/SILENT /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS");
    // The marker lies outside the temporary folder, so nothing else would remove it.
    std::filesystem::remove(marker);
    ::unsetenv("KORVEL_TEST_INSTALLER_MARKER");
}

// A plain server without the cloud fixture still answers ok, with no update and without a
// latest_version. The expected 0.3.0 is the built-in version, so KORVEL_CLIENT_VERSION must not be
// set here.
TEST(UpdateCloudOff, AnswersWithoutAskingAnyone) {
    testsupport::TestServer server;
    auto r = testsupport::http_get(server.base_url(), "/api/version-check",
                                   {testsupport::cookie_header({server.business_cookie("demo-restoran")})});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body), (json{{"ok", true}, {"update_available", false}, {"current_version", "0.3.0"}}));
}

}  // namespace
}  // namespace korvel::testing
