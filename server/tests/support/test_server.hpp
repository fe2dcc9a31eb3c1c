#pragma once
// The real korvel-pos server started inside the test process: the same start-up as the
// program (logs, data directory, accounts and default databases, AppState, gate, every
// registered route), listening on 127.0.0.1 at a port the system picks, with a private data
// directory that is removed afterwards.
//
//     korvel::testsupport::TestServer server;             // cloud off, local mode
//     auto r = http_get(server.base_url(), "/login");
//     auto biz = server.business_cookie("demo-restoran");  // a signed-in business
//     auto home = http_get(server.base_url(), "/", {cookie_header({biz})});
//
// One server at a time per process: start-up sets process-wide things (environment
// variables, the logging set-up, the cookie key). The environment is restored when the server
// goes.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/state.hpp"
#include "support/child_process.hpp"

namespace korvel::testsupport {

struct TestServerOptions {
    // Environment for the start-up, applied over the defaults below; nullopt unsets a
    // variable. Defaults: KORVEL_DATA_DIR = <temp>/data, KORVEL_BIND = 127.0.0.1:0,
    // KORVEL_SYNC_API_URL = "" (cloud off); KORVEL_APP_MODE, KORVEL_DB_PATH and
    // KORVEL_ACCOUNTS_DB unset.
    std::map<std::string, std::optional<std::string>> env;
    unsigned workers = 2;
    // Runs the cloud tasks (the sync worker) as the program does when the cloud is enabled.
    // Off by default so that tests of other cloud calls see only their own requests.
    bool cloud_tasks = false;
};

class TestServer {
public:
    // Starts the server; throws std::runtime_error (with the start-up message) on failure.
    explicit TestServer(TestServerOptions options = {});
    ~TestServer();  // stops the server, restores the environment, removes the temp folder
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    const std::string& base_url() const { return base_url_; }  // "http://127.0.0.1:PORT"
    int port() const { return port_; }
    const std::filesystem::path& base_dir() const;  // holds logs/
    const std::filesystem::path& data_dir() const;
    // The live shared state (default Db, accounts, registry, events, sync flags).
    app::AppState& state() const;

    // ("korvel_biz", protected value) for a business slug, as a sign-in would set it.
    std::pair<std::string, std::string> business_cookie(const std::string& slug) const;
    // Any protected session cookie that is not bound to a business ("korvel_biz").
    std::pair<std::string, std::string> session_cookie(const std::string& name,
                                                       const std::string& value) const;
    // A staff cookie ("korvel_staff", "korvel_role") as the staff choice in `business` sets it.
    std::pair<std::string, std::string> staff_cookie(const std::string& name,
                                                     const std::string& value,
                                                     const std::string& business) const;

    // Stops serving; idempotent (also done by the destructor).
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::string base_url_;
    int port_ = 0;
};

}  // namespace korvel::testsupport
