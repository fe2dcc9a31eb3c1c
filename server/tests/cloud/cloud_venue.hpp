#pragma once
// A running server whose cloud URL points at a fake cloud, with helpers to give businesses
// sync tokens, queue outbox rows and read them back. The demo business ("demo-restoran") keeps
// its data in the default database.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <chrono>

#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "accounts/store.hpp"
#include "app/state.hpp"
#include "db/db.hpp"
#include "db/outbox.hpp"
#include "support/fake_cloud.hpp"
#include "support/test_server.hpp"

namespace korvel::testing {

inline testsupport::TestServerOptions cloud_options(const testsupport::FakeCloud& cloud,
                                                    bool cloud_tasks = false) {
    testsupport::TestServerOptions o;
    // Trailing slashes are part of what start-up keeps; every call must drop them.
    o.env["KORVEL_SYNC_API_URL"] = cloud.base_url() + "//";
    o.cloud_tasks = cloud_tasks;
    return o;
}

class CloudVenue : public ::testing::Test {
protected:
    // `script` prepares the fake cloud before the server (and its worker) starts.
    explicit CloudVenue(bool cloud_tasks = false,
                        const std::function<void(testsupport::FakeCloud&)>& script = {})
        : server((script ? script(cloud) : void(), cloud_options(cloud, cloud_tasks))) {}

    testsupport::FakeCloud cloud;
    testsupport::TestServer server;
    app::AppState& st = server.state();

    void accounts_exec(const std::string& sql, const std::string& a, const std::string& b) {
        std::lock_guard<std::mutex> l(st.accounts.slot->mutex);
        st.accounts.slot->conn.execute(sql, a, b);
    }
    void set_token(const std::string& slug, const std::string& token) {
        accounts_exec("UPDATE businesses SET sync_token = ?1 WHERE slug = ?2", token, slug);
    }
    // A further active business with its own database.
    db::Db add_business(const std::string& slug, const std::string& token) {
        auto r = accounts::cache_cloud_business(st.accounts, slug, slug, slug + "@x.test", "pw",
                                                "", "active", token);
        EXPECT_TRUE(r) << r.error;
        return business_db(slug);
    }
    db::Db business_db(const std::string& slug) {
        return accounts::business_db_for_slug(st.accounts, st.business_dbs, st.data_dir, slug,
                                              st.db);
    }
    void queue(const db::Db& db, int n) {
        auto c = db::lock_conn(db);
        c->exec("BEGIN");
        for (int i = 0; i < n; ++i) {
            db::queue_outbox_event(*c, db::OutboxEventType::order_closed, {{"o", i}},
                                   "2026-01-05T09:00:00Z");
        }
        c->exec("COMMIT");
    }
    std::int64_t count(const db::Db& db, const std::string& where = "1") {
        auto c = db::lock_conn(db);
        return c->query_int64("SELECT COUNT(*) FROM sync_outbox WHERE " + where);
    }
    std::string log_text(const std::string& name = "sync.log") {
        std::ifstream f(server.base_dir() / "logs" / name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Polls `done` for up to `limit`.
    static bool eventually(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    std::string all_logs() {
        std::string out;
        for (const auto& e : std::filesystem::directory_iterator(server.base_dir() / "logs"))
            out += log_text(e.path().filename().string());
        return out;
    }
};

}  // namespace korvel::testing
