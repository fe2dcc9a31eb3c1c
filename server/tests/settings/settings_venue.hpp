#pragma once
// A running server with the demo business signed in (acting as its seeded manager unless a
// test names another member), reached over HTTP for the forms and directly for fixtures and
// checks of the business database.

#include <gtest/gtest.h>

#include <cstdint>
#include <shared_mutex>
#include <string>

#include "db/db.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "support/db_probe.hpp"
#include "util/strings.hpp"

namespace korvel::testing {

class SettingsVenue : public ::testing::Test, public testsupport::DbProbes<SettingsVenue> {
    friend struct testsupport::DbProbes<SettingsVenue>;

protected:
    testsupport::TempDir tmp{"korvel_settings_tmp"};  // the server's temporary folder
    testsupport::TestServer server{testsupport::TestServerOptions{{{"TMPDIR", tmp.path.string()}}}};
    std::pair<std::string, std::string> biz = server.business_cookie("demo-restoran");
    db::Db& db = server.state().db;  // the demo business's database

    std::pair<std::string, std::string> cookies(const std::string& staff) {
        if (staff.empty()) return testsupport::cookie_header({biz});
        return testsupport::cookie_header({biz, server.staff_cookie("korvel_staff", staff, "demo-restoran")});
    }
    testsupport::HttpResponse form(const std::string& target, const std::string& body,
                                   const std::string& staff = "") {
        return testsupport::http_post_form(server.base_url(), target, body, {cookies(staff)});
    }
    testsupport::HttpResponse post(const std::string& target, const std::string& staff = "") {
        return testsupport::http_request(server.base_url(), "POST", target, "", {cookies(staff)});
    }
    testsupport::HttpResponse json(const std::string& target, const std::string& body,
                                   const std::string& staff = "") {
        return testsupport::http_post_json(server.base_url(), target, body, {cookies(staff)});
    }
    testsupport::HttpResponse get(const std::string& target, const std::string& staff = "") {
        return testsupport::http_get(server.base_url(), target, {cookies(staff)});
    }

    // A member without the settings right, named "Garson".
    std::string waiter() {
        insert("INSERT INTO staff_members (name, role, can_settings) VALUES ('Garson', 'Waiter', 0)");
        return "Garson";
    }

    bool menu_cached() {
        std::shared_lock lk(db.menu_cache->mutex);
        return db.menu_cache->value != nullptr;
    }
};

// 303 to `location` with an empty body.
inline ::testing::AssertionResult redirected(const testsupport::HttpResponse& r,
                                             const std::string& location) {
    if (r.status != 303) return ::testing::AssertionFailure() << "status " << r.status << ": " << r.body;
    if (r.header("Location").value_or("") != location)
        return ::testing::AssertionFailure() << "Location " << r.header("Location").value_or("<none>");
    if (!r.body.empty()) return ::testing::AssertionFailure() << "body " << r.body;
    return ::testing::AssertionSuccess();
}

// A settings address with the reason the page shows (`err`), before its fragment.
inline std::string with_reason(const std::string& location, std::string_view why) {
    const auto hash = location.find('#');
    std::string to = location.substr(0, hash);
    to += (to.find('?') == std::string::npos ? "?err=" : "&err=") + util::percent_encode(why);
    if (hash != std::string::npos) to += location.substr(hash);
    return to;
}

}  // namespace korvel::testing
