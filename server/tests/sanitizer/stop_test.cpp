// korvel-pos built with AddressSanitizer and UndefinedBehaviorSanitizer, stopped the ways it is
// stopped in the field (the desktop shell's SIGTERM, Ctrl+C's SIGINT) while connections of
// every kind are open: it must exit 0 without a sanitizer report.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/http_client.hpp"

using namespace korvel::testsupport;
using namespace std::chrono_literals;

namespace {

// A raw connection that sends `text` and is then left open for the stop to find.
struct OpenConnection {
    int fd = -1;
    OpenConnection(int port, const std::string& text) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ADD_FAILURE() << "connect failed";
            return;
        }
        if (!text.empty() && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) < 0)
            ADD_FAILURE() << "send failed";
    }
    ~OpenConnection() {
        if (fd >= 0) ::close(fd);
    }
};

bool mentions_sanitizer(const std::string& err) {
    for (const char* mark : {"Sanitizer", "runtime error:", "SUMMARY:"})
        if (err.find(mark) != std::string::npos) return true;
    return false;
}

}  // namespace

class SanitizedServerStop : public ::testing::TestWithParam<int> {};

TEST_P(SanitizedServerStop, ExitsZeroWithoutAReport) {
    const int sig = GetParam();
    TempDir dir("korvel_sanitized");
    const int port = free_port();
    auto env = minimal_env();
    env["KORVEL_BIND"] = "127.0.0.1:" + std::to_string(port);
    env["KORVEL_DATA_DIR"] = (dir.path / "data").string();
    env["KORVEL_SYNC_API_URL"] = "";
    env["TMPDIR"] = dir.path.string();
    env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=0:exitcode=86";
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1";
    ChildProcess child(ChildOptions{KORVEL_SANITIZED_SERVER, dir.path, env});
    ASSERT_TRUE(wait_for_port(port, 60s)) << child.errors();
    const std::string url = "http://127.0.0.1:" + std::to_string(port);

    // A signed-in business, served pages and a deferred answer (the sign-in's password check).
    auto login = http_post_form(url, "/login", "email=demo%40korvel.local&password=kelp908");
    ASSERT_EQ(login.status, 303) << login.body;
    CookieJar jar;
    jar.update(login);
    auto [cookie_name, cookie_value] = jar.header();
    EXPECT_EQ(http_get(url, "/partials/tables", {{cookie_name, cookie_value}}).status, 200);

    // Open at the stop: an idle keep-alive connection, half a request head, an event stream
    // and wrong sign-ins whose password checks are under way or waiting.
    std::vector<std::unique_ptr<OpenConnection>> open;
    open.push_back(std::make_unique<OpenConnection>(port, ""));
    open.push_back(std::make_unique<OpenConnection>(port, "GET /login HTTP/1.1\r\nHost: x\r\n"));
    open.push_back(std::make_unique<OpenConnection>(
        port, "GET /api/events HTTP/1.1\r\nHost: x\r\n" + cookie_name + ": " + cookie_value +
                  "\r\n\r\n"));
    const std::string form = "email=demo%40korvel.local&password=wrong";
    for (int i = 0; i < 6; ++i)
        open.push_back(std::make_unique<OpenConnection>(
            port, "POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: "
                  "application/x-www-form-urlencoded\r\nContent-Length: " +
                      std::to_string(form.size()) + "\r\n\r\n" + form));
    std::this_thread::sleep_for(300ms);

    child.signal(sig);
    auto code = child.wait_exit(60s);
    ASSERT_TRUE(code) << "still running after the signal";
    EXPECT_EQ(*code, 0) << child.errors();
    EXPECT_FALSE(mentions_sanitizer(child.errors())) << child.errors();
}

INSTANTIATE_TEST_SUITE_P(Signals, SanitizedServerStop, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Sigterm" : "Sigint"; });
