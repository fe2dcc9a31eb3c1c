#pragma once
// One running server for a test program, with the demo business signed in; each test starts
// from emptied orders, menu, printers and online orders, reaches the database directly for
// fixtures and checks, and watches the event bus from its start.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/events.hpp"
#include "app/state.hpp"
#include "db/db.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "support/db_probe.hpp"

namespace korvel::online_test {

using testsupport::HeaderList;
using testsupport::HttpResponse;

class OnlineVenue : public ::testing::Test, public testsupport::DbProbes<OnlineVenue> {
    friend struct testsupport::DbProbes<OnlineVenue>;

protected:
    static inline testsupport::TestServer* server = nullptr;
    static void SetUpTestSuite() { server = new testsupport::TestServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    db::Db& db = server->state().db;  // the demo business's database
    std::shared_ptr<app::EventSubscription> bus;

    OnlineVenue() {
        exec("DELETE FROM order_items; DELETE FROM order_payments; DELETE FROM orders;"
             "DELETE FROM online_orders; DELETE FROM menu_option_items;"
             "DELETE FROM menu_option_groups; DELETE FROM menu_items; DELETE FROM tables_rooms;"
             "DELETE FROM printers; DELETE FROM receipt_routing_rules;"
             "DELETE FROM staff_members WHERE name <> 'Yönetici';"
             "UPDATE printer_settings SET auto_print_online = 1;"
             "UPDATE pos_settings SET tax_rate_percent = 10;"
             "UPDATE marketplace_integrations SET enabled = 0, api_key = '', api_secret = '', "
             "  webhook_secret = '', store_id = '';");
        db::invalidate_all_caches(db);
        bus = server->state().events->subscribe();
        // Every test posts from 127.0.0.1: unpaced, except where a test paces on purpose.
        for (auto* pacer : {server->state().public_order_pacer.get(),
                            server->state().kds_ready_pacer.get()}) {
            pacer->every = pacer->overall_every = std::chrono::steady_clock::duration::zero();
            pacer->now = [] { return std::chrono::steady_clock::now(); };
        }
    }

    const std::string& url() const { return server->base_url(); }

    // Paces `pacer` like `like` (as the server does) on a clock of the test's own, returned.
    std::shared_ptr<std::chrono::steady_clock::time_point> paced(app::PostPacer& pacer,
                                                                 const app::PostPacer& like) {
        pacer.every = like.every;
        pacer.overall_every = like.overall_every;
        auto clock = std::make_shared<std::chrono::steady_clock::time_point>(
            std::chrono::steady_clock::now() + std::chrono::hours(1));
        pacer.now = [clock] { return *clock; };
        return clock;
    }

    // Cookies of the signed-in demo business, acting as the named staff member when given.
    HeaderList session(const std::string& staff = "") const {
        HeaderList cookies = {server->business_cookie("demo-restoran")};
        if (!staff.empty()) cookies.push_back(server->staff_cookie("korvel_staff", staff, "demo-restoran"));
        return {testsupport::cookie_header(cookies)};
    }
    HttpResponse post_json(const std::string& target, const std::string& json,
                           const std::string& staff = "") {
        return testsupport::http_post_json(url(), target, json, session(staff));
    }
    HttpResponse post_form(const std::string& target, const std::string& form,
                           const std::string& staff = "") {
        return testsupport::http_post_form(url(), target, form, session(staff));
    }

    // A staff member with exactly the given rights (pos, online, kds, reports, settings).
    void staff(const std::string& name, bool pos, bool online, bool kds, bool reports,
               bool settings) {
        insert("INSERT INTO staff_members (name, role, pin, can_pos, can_online, can_kds, "
            "can_reports, can_settings) VALUES (?1, 'Waiter', '', ?2, ?3, ?4, ?5, ?6)",
            name, pos, online, kds, reports, settings);
    }

    // The messages sent on the bus since the last call.
    std::vector<std::string> events() { return testsupport::drain_events(*bus); }

};

}  // namespace korvel::online_test
