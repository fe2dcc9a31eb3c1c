#pragma once
// The real server in the test process (the shared test launcher), with the demo business signed
// in; its database is a file of the launcher's data directory. Tests speak real HTTP to it and
// build their fixtures with SQL on the same database.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/events.hpp"
#include "app/state.hpp"
#include "db/db.hpp"
#include "db/settings.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "support/db_probe.hpp"

namespace korvel::posmoney {

namespace ts = korvel::testsupport;

class MoneyServer : public ::testing::Test {
protected:
    ts::TestServer server{ts::TestServerOptions{{}, 4}};
    std::string base = server.base_url();
    db::Db db = server.state().db;
    std::shared_ptr<app::EventSubscription> bus = server.state().events->subscribe();

    MoneyServer() {
        // A clean floor: each test adds the tables, items and orders it needs.
        sql("DELETE FROM order_payments; DELETE FROM order_items; DELETE FROM orders;"
            "DELETE FROM customer_tabs; DELETE FROM sync_outbox; DELETE FROM tables_rooms;");
        // Staff with fewer rights than the seeded manager, chosen by cookie.
        sql("INSERT INTO staff_members (name, role, pin, can_pos, can_online, can_kds, can_reports, "
            "can_settings) VALUES ('Garson', 'Waiter', '', 1, 1, 1, 0, 0), "
            "('Mutfak', 'Kitchen', '', 0, 0, 1, 0, 0)");
    }

    // The demo business's session, acting as `staff` (the seeded manager when empty).
    ts::HeaderList session(const std::string& staff = "") const {
        ts::HeaderList cookies{server.business_cookie("demo-restoran")};
        if (!staff.empty()) cookies.push_back(server.staff_cookie("korvel_staff", staff, "demo-restoran"));
        return {ts::cookie_header(cookies)};
    }
    ts::HttpResponse post(const std::string& target, const std::string& json,
                          const std::string& staff = "") const {
        return ts::http_post_json(base, target, json, session(staff));
    }
    ts::HttpResponse post_empty(const std::string& target, const std::string& staff = "") const {
        return ts::http_request(base, "POST", target, "", session(staff));
    }
    ts::HttpResponse get(const std::string& target, const std::string& staff = "") const {
        return ts::http_get(base, target, session(staff));
    }

    // The messages sent on the bus since the last call.
    std::vector<std::string> events() { return testsupport::drain_events(*bus); }

    void sql(const std::string& text) {
        auto c = db::lock_conn(db);
        c->exec(text);
    }
    template <class... A>
    std::int64_t insert(const std::string& text, const A&... args) {
        auto c = db::lock_conn(db);
        c->execute(text, args...);
        return c->last_insert_rowid();
    }
    template <class... A>
    std::int64_t value(const std::string& text, const A&... args) {
        auto c = db::lock_conn(db);
        return c->query_int64(text, args...);
    }
    template <class... A>
    std::string text(const std::string& q, const A&... args) {
        auto c = db::lock_conn(db);
        return c->query_text(q, args...);
    }
    void settings(const std::string& assignment) {
        sql("UPDATE pos_settings SET " + assignment + " WHERE id = 1");
        db::invalidate_settings_cache(db);
    }

    std::int64_t table(const std::string& name) {
        return insert("INSERT INTO tables_rooms (name, zone, seats) VALUES (?1, 'Salon', 4)", name);
    }
    std::int64_t item(const std::string& name, std::int64_t price, std::int64_t stock = -1) {
        return insert("INSERT INTO menu_items (name, category, price_cents, stock_qty) VALUES (?1, 'Food', ?2, ?3)",
                      name, price, stock);
    }
    std::int64_t order(std::int64_t table_id, const std::string& status = "open",
                       std::int64_t discount = 0, std::int64_t tip = 0) {
        return insert(
            "INSERT INTO orders (table_id, status, discount_cents, tip_cents, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, 'then', 'then')",
            table_id, status, discount, tip);
    }
    std::int64_t line(std::int64_t order_id, std::int64_t item_id, std::int64_t qty,
                      std::int64_t unit, const std::string& options = "") {
        return insert(
            "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, options_text, "
            "unit_price_cents, quantity) VALUES (?1, ?2, 'line', ?3, ?4, ?5)",
            order_id, item_id, options, unit, qty);
    }
};

}  // namespace korvel::posmoney
