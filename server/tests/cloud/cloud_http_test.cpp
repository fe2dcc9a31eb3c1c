// The cloud client against the fake cloud: what each verb sends, the three outcomes of a call,
// the limits on answers, the stream and the download.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/child_process.hpp"
#include "support/fake_cloud.hpp"
#include "support/process_memory.hpp"
#include "support/fake_tls.hpp"
#include "sync/cloud_http.hpp"

namespace korvel::sync {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeReply;
using testsupport::peak_rss_mib;

// Drives the cloud client against a scripted fake cloud and checks both ends: the result the
// caller gets and the requests the cloud recorded. Replies are scripted by method and path before
// a call. A result is an answer, no answer at all, or a body that failed after the status had
// come, and further flags tell why. Plain calls, streams and downloads are covered in turn, the
// downloads through a TLS front placed before the same cloud. Time limits and scripted delays are
// tuned to each other, so changing one means checking the other.
CloudHttpClient client_with(std::chrono::milliseconds total, std::filesystem::path ca = {}) {
    CloudClientSettings s;
    s.total_timeout = total;
    // The download tests pass the certificate authority of the fake TLS front here; the tests over
    // plain http leave it empty.
    s.ca_file = std::move(ca);
    std::string error;
    auto c = CloudHttpClient::build(s, error);
    // A non-fatal check, because gtest's ASSERT macros return without a value and so cannot stand
    // in a function that returns a client.
    EXPECT_EQ(error, "");
    return c;
}

// An HTTP library may resend a request by itself when a reused connection closes before an answer.
// For a POST that could apply the same change twice, so a drop must come back to the caller as no
// answer.
TEST(CloudHttpClient, APostIsSentOnceEvenWhenTheCloudDropsTheConnection) {
    testsupport::FakeCloud cloud;
    cloud.reply("GET", "/health", FakeReply::json(200, "{}"));
    cloud.reply("POST", "/v1/sync", FakeReply::json(200, "{}"));
    // Replies for one method and path are served in the order they were scripted: the first POST
    // is answered, the second is dropped.
    cloud.reply("POST", "/v1/sync", FakeReply::dropped());
    const auto& client = cloud_http_client();
    std::vector<std::string> headers;
    set_sync_token_header(headers, "tok");

    ASSERT_TRUE(client.get(cloud.base_url() + "/health"));  // leaves a kept-alive connection
    auto ok = client.post_json(cloud.base_url() + "/v1/sync", "{}", headers);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok.answer->status, 200);
    auto dropped = client.post_json(cloud.base_url() + "/v1/sync", "{}", headers);
    EXPECT_FALSE(dropped);
    EXPECT_TRUE(dropped.no_answer());
    EXPECT_FALSE(dropped.error.empty());
    auto sent = cloud.requests_to("/v1/sync");
    // One answered and one dropped; a silent resend would make it three.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("X-Korvel-Sync-Token"), "tok");
}

TEST(CloudHttpClient, RequestsThatCannotBeBuiltFailWithoutTraffic) {
    testsupport::FakeCloud cloud;
    const auto& client = cloud_http_client();
    std::vector<std::string> bad_token;
    // Sent as it stands, the line break in the token would begin a header of its own. The call
    // fails as a whole instead of going out without the token.
    set_sync_token_header(bad_token, "tok\nX-Other: 1");
    EXPECT_FALSE(client.post_json(cloud.base_url() + "/v1/sync", "{}", bad_token));
    EXPECT_FALSE(client.patch_json(cloud.base_url() + "/v1/x", "{}", bad_token));
    // The text shown for an unset cloud address is no URL, so a terminal without a cloud fails
    // here before any connection.
    EXPECT_FALSE(client.get(cloud_base("Not configured (Local-Only)") + "/health"));
    // The port is that of the running fake cloud, so it is the scheme that fails the call and not
    // an unreachable host.
    EXPECT_FALSE(client.get("ftp://127.0.0.1:" + std::to_string(cloud.port()) + "/health"));
    EXPECT_TRUE(cloud.requests().empty());
    // Trailing slashes go, so that adding a path that starts with "/" gives a single slash. A
    // blank at the end is kept, and it shields the slash before it.
    EXPECT_EQ(cloud_base("http://h///"), "http://h");
    EXPECT_EQ(cloud_base("http://h/ "), "http://h/ ");
}

TEST(CloudHttpClient, PatchAndEmptyPostSendWhatTheyName) {
    testsupport::FakeCloud cloud;
    cloud.reply("PATCH", "/v1/venues/v/config", FakeReply::json(200, R"({"config_version":3})"));
    cloud.reply("POST", "/v1/ack", FakeReply::json(200, R"({"ok":true})"));
    const auto& client = cloud_http_client();

    auto patched = client.patch_json(cloud.base_url() + "/v1/venues/v/config", R"({"a":1})",
                                     {"X-Korvel-Sync-Token: t"});
    ASSERT_TRUE(patched.ok());
    EXPECT_EQ(patched.answer->body, R"({"config_version":3})");
    auto acked = client.post_empty(cloud.base_url() + "/v1/ack", {"X-Korvel-Sync-Token: t"});
    ASSERT_TRUE(acked.ok());
    // The cloud did send {"ok":true}; this verb reports the status and drops the body.
    EXPECT_EQ(acked.answer->body, "");  // not kept

    auto seen = cloud.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "PATCH");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, "");
    // Without a body there is no content type, but the length of 0 is still stated, so the cloud
    // need not wait for one.
    EXPECT_EQ(seen[1].header("Content-Type"), std::nullopt);
    EXPECT_EQ(seen[1].header("Content-Length"), "0");
}

TEST(CloudHttpClient, NoAnswerIsToldApartFromABodyThatBrokeOff) {
    testsupport::FakeCloud cloud;
    FakeReply slow_head = FakeReply::json(200, "{}");
    // Longer than the client's 1000 ms in total, so the time runs out before any status arrives.
    slow_head.delay = 1500ms;
    cloud.reply("GET", "/slow-head", slow_head);
    FakeReply slow_body;
    slow_body.chunks = {"{", "}"};
    // The status comes in time, but two delays of 800 ms make 1600 ms and the limit of 1000 ms
    // falls inside the body. The result therefore keeps status 200 and still has no answer.
    slow_body.chunk_delay = 800ms;
    cloud.reply("GET", "/slow-body", slow_body);
    cloud.reply("GET", "/404", FakeReply::json(404, R"({"e":1})"));
    auto client = client_with(1000ms);

    auto head = client.get(cloud.base_url() + "/slow-head");
    EXPECT_TRUE(head.no_answer());
    EXPECT_FALSE(head.body_failed());
    auto body = client.get(cloud.base_url() + "/slow-body");
    EXPECT_TRUE(body.body_failed());
    EXPECT_EQ(body.status, 200);
    EXPECT_FALSE(body.ok());
    // Tells a body cut off by the clock from one cut off by the size limit.
    EXPECT_FALSE(body.too_large);
    auto missing = client.get(cloud.base_url() + "/404");
    // A result converts to true once a whole answer has arrived, whatever its status; ok() also
    // asks for a successful one. A 404 is therefore true but not ok.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing.answer->status, 404);
    EXPECT_EQ(missing.answer->body, R"({"e":1})");  // error bodies are kept too (sign-in reads them)
    EXPECT_FALSE(missing.ok());
}

TEST(CloudHttpClient, EndlessAndInflatingAnswersFailEveryVerbAtItsLimitInLittleMemory) {
    testsupport::FakeCloud cloud;
    // The ull suffix makes the shift 64 bits wide; as an int, 3 << 30 would overflow.
    const std::uint64_t three_gib = 3ull << 30;
    for (const char* method : {"GET", "POST", "PATCH"}) {
        cloud.reply(method, "/endless", FakeReply::endless(200));
        cloud.reply(method, "/bomb", FakeReply::gzip_zeros(200, three_gib));
    }
    cloud.reply("GET", "/small-bomb", FakeReply::gzip_zeros(200, 2 << 20));
    // The shared client's limits with a total time far past the reads: on a busy machine the
    // body limit, not the clock, must end every call.
    std::string error;
    const auto client = CloudHttpClient::build(120s, error);
    ASSERT_EQ(error, "");
    struct Verb {
        const char* name;
        std::function<CloudResult(const std::string&)> call;
    };
    // Each verb is tried with the way it treats the body, kept or dropped. Dropping a body still
    // means reading it, so BodyLimit::none() also needs a point at which an endless answer is
    // given up.
    const Verb verbs[] = {
        {"get json", [&](const std::string& u) { return client.get(u); }},
        {"get none", [&](const std::string& u) { return client.get(u, {}, BodyLimit::none()); }},
        {"post json", [&](const std::string& u) { return client.post_json(u, "{}"); }},
        {"post none",
         [&](const std::string& u) { return client.post_json(u, "{}", {}, BodyLimit::none()); }},
        {"post empty", [&](const std::string& u) { return client.post_empty(u); }},
        {"patch json", [&](const std::string& u) { return client.patch_json(u, "{}"); }},
    };
    for (const auto& verb : verbs) {
        for (const char* path : {"/endless", "/bomb"}) {
            const auto t0 = std::chrono::steady_clock::now();
            CloudResult r = verb.call(cloud.base_url() + path);
            const auto took = std::chrono::steady_clock::now() - t0;
            EXPECT_FALSE(r.ok()) << verb.name << path;
            // The status had already arrived as 200, so only these flags tell the caller that the
            // answer is unusable and why.
            EXPECT_TRUE(r.too_large) << verb.name << path;
            EXPECT_TRUE(r.body_failed()) << verb.name << path;
            EXPECT_EQ(r.status, 200) << verb.name << path;
            EXPECT_LT(took, 60s) << verb.name << path;  // a hang guard: alone it takes 30 ms
        }
    }
    // A compressed answer inside its limit is inflated and kept whole.
    auto small = client.get(cloud.base_url() + "/small-bomb");
    ASSERT_TRUE(small.ok());
    // Compares content as well as length: 2 MiB of zero bytes, as they were before compression.
    EXPECT_EQ(small.answer->body, std::string(2 << 20, '\0'));
    const long peak = peak_rss_mib();
    std::cout << "peak RSS after 12 hostile answers (3 GiB gzip, endless): " << peak << " MiB\n";
    // The peak covers the whole life of the process, so it includes the twelve calls above (six
    // verbs, two paths). Holding one inflated body of 3 GiB would go far past it.
    EXPECT_LT(peak, 100);
}

// A stream may stay open for as long as the cloud likes, so only the connecting is timed. What
// ends it from this side is the callback returning false or the cancel token.
TEST(CloudHttpClient, AStreamHandsOverPiecesWithoutATotalTimeOutAndEndsOnCancel) {
    testsupport::FakeCloud cloud;
    FakeReply pieces;
    // The two pieces form one server-sent event, yet the callback gets them as they came. Joining
    // them into events is left to the caller.
    pieces.chunks = {"event: storefront_order\n", "data: {}\n\n"};
    pieces.chunk_delay = 700ms;  // longer in all than the connect time-out below
    cloud.reply("GET", "/stream", pieces);
    FakeReply silent;
    silent.chunks = {"never"};
    silent.chunk_delay = 60s;
    cloud.reply("GET", "/silent", silent);
    cloud.reply("GET", "/refused", FakeReply::json(401, R"({"no":1})"));
    cloud.reply("GET", "/endless", FakeReply::endless(200));
    std::string error;
    auto client = CloudHttpClient::build_stream(500ms, error);
    ASSERT_EQ(error, "");

    std::vector<std::string> got;
    // Returning true asks for the next piece.
    auto collect = [&](std::string_view p) {
        got.emplace_back(p);
        return true;
    };
    CloudCancel never;
    auto done = client.stream_get(cloud.base_url() + "/stream", {"X-Korvel-Sync-Token: t"},
                                  collect, never);
    EXPECT_TRUE(done.ok());
    EXPECT_EQ(got, (std::vector<std::string>{"event: storefront_order\n", "data: {}\n\n"}));

    got.clear();
    auto refused = client.stream_get(cloud.base_url() + "/refused", {}, collect, never);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused.answer->status, 401);
    // The body of a refused stream is not handed to the callback, so an error text cannot be taken
    // for events.
    EXPECT_TRUE(got.empty());

    CloudCancel cancel;
    // Cancels from a second thread while the stream is silent. No piece arrives to wake the
    // callback, so the client has to notice the token during its own wait.
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        cancel.cancel();
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto cut = client.stream_get(cloud.base_url() + "/silent", {}, collect, cancel);
    // Joined before the checks: destroying a std::thread that is still joinable ends the program.
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);  // the silent answer lasts 60 s
    EXPECT_TRUE(cut.cancelled);
    EXPECT_TRUE(cut.body_failed());
    EXPECT_EQ(cut.status, 200);
    // A cancelled token ends the next call at once, and the waits between connections.
    EXPECT_TRUE(client.stream_get(cloud.base_url() + "/stream", {}, collect, cancel).cancelled);
    // True means the token was cancelled, not that the ten seconds went by.
    EXPECT_TRUE(cancel.wait_for(10s));

    // An endless stream costs no memory: nothing is kept between pieces.
    std::uint64_t seen = 0;
    // The callback counts and keeps nothing, then ends the stream by returning false once 512 MiB
    // have passed. The last piece may overshoot, hence the "at least" check.
    client.stream_get(cloud.base_url() + "/endless", {},
                      [&](std::string_view p) {
                          seen += p.size();
                          return seen < (512ull << 20);
                      },
                      never);
    EXPECT_GE(seen, 512ull << 20);
    const long peak = peak_rss_mib();
    std::cout << "peak RSS after streaming 512 MiB: " << peak << " MiB\n";
    EXPECT_LT(peak, 100);
}

TEST(CloudHttpClient, AStreamThreadIsStoppedPromptly) {
    testsupport::FakeCloud cloud;
    FakeReply silent;
    silent.chunks = {"never"};
    silent.chunk_delay = 60s;
    cloud.reply("GET", "/silent", silent);
    std::string error;
    auto client = CloudHttpClient::build_stream(6s, error);
    // A plain int will do because the test reads it only after stop() has ended the thread that
    // counts.
    int connections = 0;
    CloudStreamThread thread([&](const CloudCancel& cancel) {
        // The usual shape of a stream loop: connect, read until the stream ends, pause, connect
        // again. The token is looked at in all three places, so stop() need not sit out a stream
        // or a pause.
        while (!cancel.cancelled()) {
            ++connections;
            client.stream_get(cloud.base_url() + "/silent", {},
                              [](std::string_view) { return true; }, cancel);
            if (cancel.wait_for(10s)) break;
        }
    });
    // Waits until the stream request has reached the cloud. Stopping earlier could end the loop
    // before its first connection, and the test would not show that a running stream is cut.
    ASSERT_TRUE(cloud.wait_for_requests(1));
    const auto t0 = std::chrono::steady_clock::now();
    thread.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // against a 10 s wait and a 60 s answer
    // The cut stream did not lead to a second connection.
    EXPECT_EQ(connections, 1);
}

// The order of the members matters, since C++ initialises them as declared: the TLS front needs
// the cloud's port, the client needs the front's certificate authority, and the file path needs
// the directory.
class Download : public ::testing::Test {
protected:
    testsupport::FakeCloud cloud;
    testsupport::FakeTlsFront tls{cloud.port()};
    testsupport::TempDir dir;
    CloudHttpClient client = client_with(10s, tls.ca_file());
    std::filesystem::path file = dir.path / "setup.bin";

    // Goes through the TLS front, as downloads are made over https only. The cap is in bytes, 1
    // MiB unless given, and each call writes to the same path.
    CloudResult fetch(const std::string& path, std::size_t cap = 1 << 20) {
        return client.download_to_file(tls.base_url() + path, file, cap);
    }
};

TEST_F(Download, WritesTheWholeFileOrNoneAndFollowsOnlyHttpsRedirects) {
    cloud.reply("GET", "/files/setup.exe", FakeReply::text(200, "application/octet-stream", "MZ-installer"));
    FakeReply moved = FakeReply::text(302, "text/plain", "");
    // This hop stays on https and is followed; the one below leads to the same file over plain
    // http and is not.
    moved.headers.emplace_back("Location", tls.base_url() + "/files/setup.exe");
    cloud.reply("GET", "/moved", moved);
    FakeReply to_http = FakeReply::text(302, "text/plain", "");
    to_http.headers.emplace_back("Location", cloud.base_url() + "/files/setup.exe");
    cloud.reply("GET", "/to-http", to_http);
    cloud.reply("GET", "/missing", FakeReply::text(404, "text/plain", "gone"));
    cloud.reply("GET", "/endless", FakeReply::endless(200));
    cloud.reply("GET", "/bomb", FakeReply::gzip_zeros(200, 3ull << 30));

    auto r = fetch("/moved");
    ASSERT_TRUE(r.ok()) << r.error;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "MZ-installer");
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Read and write for the owner alone, so other users of the machine can neither read nor
    // replace what is in the installer file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The path must be new: an existing file (or a link planted there) is never written.
    const auto before = cloud.requests().size();
    auto again = fetch("/files/setup.exe");
    EXPECT_TRUE(again.file_failed);
    EXPECT_TRUE(again.no_answer());
    EXPECT_EQ(cloud.requests().size(), before);
    // The path has to be free again, or the cases below would fail on the existing file instead of
    // on what they test.
    std::filesystem::remove(file);

    auto http_hop = fetch("/to-http");
    EXPECT_FALSE(http_hop.ok());
    EXPECT_FALSE(std::filesystem::exists(file));
    auto missing = fetch("/missing");
    // A 404 is a complete answer, but its text must not end up in the file.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing.answer->status, 404);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Both pass the 1 MiB cap after writing may have begun; no partial file may stay behind.
    for (const char* hostile : {"/endless", "/bomb"}) {
        auto big = fetch(hostile);
        EXPECT_TRUE(big.too_large) << hostile;
        EXPECT_TRUE(big.body_failed()) << hostile;
        EXPECT_FALSE(std::filesystem::exists(file)) << hostile;
    }
    // Plain http is refused before anything is sent.
    const auto sent = cloud.requests().size();
    // The cloud has a 200 scripted for this path, so the call would succeed if it were sent.
    auto plain = client.download_to_file(cloud.base_url() + "/files/setup.exe", file, 1 << 20);
    EXPECT_TRUE(plain.no_answer());
    EXPECT_EQ(cloud.requests().size(), sent);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A number without a standard phrase is still printed, so a log line keeps the status that came.
TEST(StatusWithReason, GivesTheStandardPhraseOrSaysThereIsNone) {
    const std::pair<long, const char*> cases[] = {
        {503, "503 Service Unavailable"}, {404, "404 Not Found"},
        {412, "412 Precondition Failed"}, {500, "500 Internal Server Error"},
        {418, "418 I'm a teapot"},        {599, "599 <unknown status code>"},
        {0, "0 <unknown status code>"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(status_with_reason(status), text);
}

}  // namespace
}  // namespace korvel::sync
