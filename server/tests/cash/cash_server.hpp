#pragma once
// The real server in the test process (the shared test launcher) with the demo business signed
// in, for the cash register, tabs and reports routes. Fixtures are written with SQL on the same
// database; staff with fewer rights than the seeded manager act through the staff cookie.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/events.hpp"
#include "app/state.hpp"
#include "db/db.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "support/db_probe.hpp"

namespace korvel::cash_test {

namespace ts = korvel::testsupport;

class CashServer : public ::testing::Test {
protected:
    static inline ts::TestServer* server = nullptr;
    static void SetUpTestSuite() { server = new ts::TestServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    std::string base = server->base_url();
    db::Db db = server->state().db;
    std::shared_ptr<app::EventSubscription> bus = server->state().events->subscribe();

    CashServer() {
        sql("DELETE FROM cash_movements; DELETE FROM shifts; DELETE FROM sync_outbox;"
            "DELETE FROM customer_tabs; DELETE FROM customers; DELETE FROM order_payments;"
            "DELETE FROM order_items; DELETE FROM orders; DELETE FROM tables_rooms;"
            "DELETE FROM printers; DELETE FROM receipt_routing_rules;"
            "DELETE FROM staff_members WHERE name <> 'Yönetici';"
            // name, role, pin, pos, online, kds, reports, settings
            "INSERT INTO staff_members (name, role, pin, can_pos, can_online, can_kds, can_reports, "
            "can_settings) VALUES "
            "('Kasiyer', 'Cashier', '', 1, 0, 0, 0, 0),"
            "('Muhasebe', 'Accountant', '', 0, 0, 0, 1, 0),"
            "('Mutfak', 'Kitchen', '', 0, 0, 1, 0, 0),"
            "('Kurye', 'Courier', '', 0, 1, 1, 0, 0),"
            "('Ayar', 'Admin', '', 0, 0, 0, 0, 1),"
            "('Hiç', 'Guest', '', 0, 0, 0, 0, 0);");
        settings("cash_register_enabled = 1, currency_symbol = '$', venue_name = 'Kafe'");
    }

    // The demo business's session, acting as `staff` (the seeded manager when empty).
    ts::HeaderList session(const std::string& staff = "") const {
        ts::HeaderList cookies{server->business_cookie("demo-restoran")};
        if (!staff.empty()) cookies.push_back(server->staff_cookie("korvel_staff", staff, "demo-restoran"));
        return {ts::cookie_header(cookies)};
    }
    ts::HttpResponse form(const std::string& target, const std::string& body,
                          const std::string& staff = "") const {
        return ts::http_post_form(base, target, body, session(staff));
    }
    ts::HttpResponse json(const std::string& target, const std::string& body,
                          const std::string& staff = "") const {
        return ts::http_post_json(base, target, body, session(staff));
    }
    ts::HttpResponse post_empty(const std::string& target, const std::string& staff = "") const {
        return ts::http_request(base, "POST", target, "", session(staff));
    }
    ts::HttpResponse get(const std::string& target, const std::string& staff = "") const {
        return ts::http_get(base, target, session(staff));
    }

    // The messages sent on the bus since the last call.
    std::vector<std::string> events() { return testsupport::drain_events(*bus); }

    void sql(const std::string& text) { db::lock_conn(db)->exec(text); }
    template <class... A>
    std::int64_t insert(const std::string& text, const A&... args) {
        auto c = db::lock_conn(db);
        c->execute(text, args...);
        return c->last_insert_rowid();
    }
    template <class... A>
    std::int64_t value(const std::string& q, const A&... args) {
        return db::lock_conn(db)->query_int64(q, args...);
    }
    template <class... A>
    std::string text(const std::string& q, const A&... args) {
        return db::lock_conn(db)->query_text(q, args...);
    }
    // Everything korvel.log of the server holds so far.
    std::string main_log() const {
        std::ifstream in(server->base_dir() / "logs" / "korvel.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void settings(const std::string& assignment) {
        sql("UPDATE pos_settings SET " + assignment + " WHERE id = 1");
        db::invalidate_settings_cache(db);
    }
};

// A 303 with an empty body to `location`.
inline ::testing::AssertionResult redirects_to(const ts::HttpResponse& r,
                                               const std::string& location) {
    if (r.status == 303 && r.header("Location") == location && r.body.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << r.status << ", Location "
                                         << r.header("Location").value_or("(none)") << ", body "
                                         << r.body;
}

}  // namespace korvel::cash_test
