// Settings changes and the cloud when the process dies under them, and two installations of
// one business editing the menu at the same time.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "accounts/cookies.hpp"
#include "db/sqlite.hpp"
#include "support/child_process.hpp"
#include "support/fake_cloud.hpp"
#include "support/fake_cloud_config.hpp"
#include "support/http_client.hpp"

namespace korvel::testing {
namespace {

namespace ts = korvel::testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string kConfigPath = "/v1/venues/demo-restoran/config";

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The korvel-pos binary over one data folder, restarted and killed as a venue's till is.
class Till {
public:
    Till(const fs::path& dir, std::string cloud_url) : dir_(dir), cloud_url_(std::move(cloud_url)) {
        fs::create_directories(data());
        if (!fs::exists(dir_ / "korvel-pos"))
            fs::copy_file(KORVEL_BINARY_DIR "/server/korvel-pos", dir_ / "korvel-pos");
    }
    fs::path data() const { return dir_ / "data"; }
    std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }

    void start() {
        port_ = ts::free_port();
        ts::ChildOptions opts;
        opts.program = dir_ / "korvel-pos";
        opts.cwd = data();
        opts.env = ts::minimal_env();
        opts.env["KORVEL_DATA_DIR"] = data().string();
        opts.env["KORVEL_BIND"] = fmt::format("127.0.0.1:{}", port_);
        opts.env["KORVEL_SYNC_API_URL"] = cloud_url_;
        child_ = std::make_unique<ts::ChildProcess>(opts);
        if (!ts::wait_for_port(port_, 20s))
            throw std::runtime_error("korvel-pos did not listen: " + child_->errors());
    }
    void kill() {
        child_->signal(SIGKILL);
        child_->wait_exit(5s);
        child_.reset();
    }
    void set_token(const std::string& token) {
        db::Connection c((data() / "korvel_accounts.db").string(), SQLITE_OPEN_READWRITE);
        c.execute("UPDATE businesses SET sync_token = ?1 WHERE slug = 'demo-restoran'", token);
    }
    int add_menu_item(const std::string& name) {
        return ts::http_post_form(base(), "/settings/menu/add",
                                  "name=" + name + "&category=Ana&price=120",
                                  {ts::cookie_header({{"korvel_biz",
                                                       accounts::protect_cookie_value(
                                                           "korvel_biz", "demo-restoran")}})})
            .status;
    }
    // Whether the item is on this till's menu.
    bool on_menu(const std::string& name) const {
        db::Connection c((data() / "korvel.db").string(), SQLITE_OPEN_READONLY);
        return c.query_int64("SELECT COUNT(*) FROM menu_items WHERE name = ?1 AND active = 1",
                             name) > 0;
    }

private:
    fs::path dir_;
    std::string cloud_url_;
    int port_ = 0;
    std::unique_ptr<ts::ChildProcess> child_;
};

bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A menu item added just before a kill -9, while its push is on the network: the restarted
// till pushes it before it applies anything, so the cloud's older copy (here newer in version,
// from another till) does not take it off the menu, and the cloud gets it.
TEST(ConfigMarks, AnAddWhosePushDiedWithTheProcessSurvivesTheRestartAndReachesTheCloud) {
    ts::TempDir dir("korvel_marks");
    ts::FakeCloud cloud;
    cloud.reply("GET", "/health", ts::FakeReply::json(200, "{}"));
    ts::FakeReply never = ts::FakeReply::json(200, R"({"config_version":99})");
    never.delay = 60s;  // the process dies before this answer
    cloud.reply("PATCH", kConfigPath, never);

    Till till(dir.path, cloud.base_url());
    till.start();
    accounts::install_cookie_key(accounts::load_or_create_cookie_key(till.data()));
    till.set_token("tok");
    ASSERT_EQ(till.add_menu_item("Lahmacun"), 303);
    ASSERT_TRUE(eventually([&] { return !cloud.requests_to(kConfigPath).empty(); }));
    till.kill();
    ASSERT_TRUE(till.on_menu("Lahmacun"));

    // The cloud as the restart finds it: another till added Simit meanwhile.
    cloud.reset();
    cloud.reply("GET", "/health", ts::FakeReply::json(200, R"({"config_version":2})"));
    ts::FakeCloudConfig config(
        cloud, "demo-restoran", 2,
        {{"menu", json::array({{{"name", "Çay"}, {"price_cents", 2000}},
                               {{"name", "Simit"}, {"price_cents", 1500}}})}});
    till.start();
    ASSERT_TRUE(eventually([&] { return holds(config.menu_names(), "Lahmacun"); }))
        << config.section("menu").dump();
    // The other till's item stays in the cloud, and this till takes it.
    EXPECT_TRUE(holds(config.menu_names(), "Simit"));
    EXPECT_TRUE(eventually([&] { return till.on_menu("Simit"); }));
    EXPECT_TRUE(till.on_menu("Lahmacun"));
    till.kill();
}

// Two tills of one business add an item each, 0.2 s apart, against a cloud whose answers take
// half a second: each puts its own add on the other's copy, and both items end up everywhere.
TEST(ConfigMarks, TwoTillsAddingItemsAtOnceKeepBothEverywhere) {
    ts::TempDir dir_a("korvel_till_a"), dir_b("korvel_till_b");
    ts::FakeCloud cloud;
    ts::FakeCloudConfig config(cloud, "demo-restoran", 1,
                               {{"menu", json::array({{{"name", "Çay"}, {"price_cents", 2000}}})}});
    config.set_patch_delay(500ms);
    Till a(dir_a.path, cloud.base_url()), b(dir_b.path, cloud.base_url());
    // Both tills sign with one cookie key, made before either starts.
    accounts::install_cookie_key(accounts::load_or_create_cookie_key(a.data()));
    for (const auto& e : fs::directory_iterator(a.data()))
        fs::copy_file(e.path(), b.data() / e.path().filename());
    a.start();
    b.start();
    for (Till* t : {&a, &b}) {
        t->set_token("tok");
        t->kill();  // the token is read at start: the start-up pull takes the cloud's menu
        t->start();
    }
    ASSERT_TRUE(eventually([&] { return a.on_menu("Çay") && b.on_menu("Çay"); }));

    std::thread second([&] {
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(b.add_menu_item("Simit"), 303);
    });
    EXPECT_EQ(a.add_menu_item("Lahmacun"), 303);
    second.join();

    auto everywhere = [&](const std::string& name) {
        return holds(config.menu_names(), name) && a.on_menu(name) && b.on_menu(name);
    };
    EXPECT_TRUE(eventually([&] { return everywhere("Lahmacun") && everywhere("Simit"); }))
        << config.section("menu").dump() << " A: " << a.on_menu("Lahmacun") << a.on_menu("Simit")
        << " B: " << b.on_menu("Lahmacun") << b.on_menu("Simit");
    EXPECT_TRUE(everywhere("Çay"));
    a.kill();
    b.kill();
}

}  // namespace
}  // namespace korvel::testing
