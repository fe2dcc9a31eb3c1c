/*
 * Boots the application in-process for a test and undoes its environment changes afterwards. The
 * constructor sets the variables, prepares the application, binds a port and only then runs the
 * server on its own thread; stop() takes this down in reverse dependency order. Impl holds
 * everything with a lifetime, while the cookie helpers sign values through the accounts code the
 * server itself links.
 */
#include "support/test_server.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <thread>

#include "accounts/cookies.hpp"
#include "app/startup.hpp"
#include "http/server.hpp"

namespace korvel::testsupport {

// dir is declared first and so destroyed last, after the members that may still have files open in
// it.
struct TestServer::Impl {
    TempDir dir{"korvel_server"};
    std::map<std::string, std::optional<std::string>> saved_env;
    app::Prepared prepared;
    std::unique_ptr<http::Server> server;
    std::unique_ptr<sync::CloudRuntime> cloud;
    std::thread runner;
    bool stopped = false;

    void set_env(const std::string& k, const std::optional<std::string>& v) {
        // Only the first change of a variable records its old value; a second one would otherwise
        // save the test's own setting as the original. A nullopt entry means it was unset before.
        if (!saved_env.count(k)) {
            const char* old = std::getenv(k.c_str());
            saved_env[k] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (v)
            ::setenv(k.c_str(), v->c_str(), 1);
        else
            ::unsetenv(k.c_str());
    }
    void restore_env() {
        for (const auto& [k, v] : saved_env) {
            if (v)
                ::setenv(k.c_str(), v->c_str(), 1);
            else
                ::unsetenv(k.c_str());
        }
        saved_env.clear();
    }
};

TestServer::TestServer(TestServerOptions options) : impl_(std::make_unique<Impl>()) {
    auto& im = *impl_;
    std::map<std::string, std::optional<std::string>> env = {
        {"KORVEL_DATA_DIR", (im.dir.path / "data").string()},
        {"KORVEL_BIND", "127.0.0.1:0"},
        {"KORVEL_SYNC_API_URL", ""},
        {"KORVEL_APP_MODE", std::nullopt},
        {"KORVEL_DB_PATH", std::nullopt},
        {"KORVEL_ACCOUNTS_DB", std::nullopt},
    };
    // The caller's entries replace the defaults by key before anything is applied, so each
    // variable is set or unset once.
    for (const auto& [k, v] : options.env) env[k] = v;
    for (const auto& [k, v] : env) im.set_env(k, v);

    try {
        im.prepared = app::prepare(im.dir.path);
        http::ServerOptions o = app::server_options(im.prepared);
        o.workers = options.workers;
        im.server = std::make_unique<http::Server>(std::move(o));
        auto ports = im.server->start();
        if (ports.empty()) throw std::runtime_error("the test server bound no port");
        port_ = ports.front();
    } catch (const http::ServerError& e) {
        // A constructor that throws never gets its destructor run, so the environment has to be
        // put back here.
        im.restore_env();
        throw std::runtime_error("Error: " + e.description());
    } catch (const std::exception& e) {
        im.restore_env();
        throw std::runtime_error(std::string("Error: ") + e.what());
    }
    base_url_ = "http://127.0.0.1:" + std::to_string(port_);
    if (options.cloud_tasks) im.cloud = app::start_cloud_tasks(im.prepared);
    // The thread holds a bare pointer to the server, which therefore must stay alive until runner
    // is joined.
    im.runner = std::thread([s = im.server.get()] { s->run(); });
}

TestServer::~TestServer() {
    stop();
    impl_->restore_env();
}

// Order matters: stopping the server lets run() return, the join waits for that, and only then are
// the cloud tasks stopped and both objects destroyed. prepared stays, so state() and data_dir()
// can still be used after a stop.
void TestServer::stop() {
    auto& im = *impl_;
    if (im.stopped) return;
    im.stopped = true;
    if (im.server) im.server->stop();
    if (im.runner.joinable()) im.runner.join();
    if (im.cloud) im.cloud->stop();
    im.cloud.reset();
    im.server.reset();
}

const std::filesystem::path& TestServer::base_dir() const { return impl_->dir.path; }
const std::filesystem::path& TestServer::data_dir() const {
    return impl_->prepared.state->data_dir;
}
app::AppState& TestServer::state() const { return *impl_->prepared.state; }

std::pair<std::string, std::string> TestServer::business_cookie(const std::string& slug) const {
    return session_cookie("korvel_biz", slug);
}

std::pair<std::string, std::string> TestServer::session_cookie(const std::string& name,
                                                               const std::string& value) const {
    return {name, accounts::protect_cookie_value(name, value)};
}

// The business goes into the protection as an extra input, so the cookie is tied to that business,
// unlike one from session_cookie.
std::pair<std::string, std::string> TestServer::staff_cookie(const std::string& name,
                                                             const std::string& value,
                                                             const std::string& business) const {
    return {name, accounts::protect_cookie_value(name, value, business)};
}

}  // namespace korvel::testsupport
