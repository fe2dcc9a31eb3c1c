/*
 * Gives page tests a fixture that writes rows straight into a live server's database and then
 * fetches pages from it over HTTP. All writes go through exec or insert, which lock the connection
 * for the statement and drop the caches afterwards, so the next get draws the new rows. The row
 * helpers return the new id for use in later rows: a table first, then its order, then the order's
 * lines. gtest builds a new fixture for each test, so tests don't share this object.
 */
#pragma once
// A running server with the demo business signed in and its floor, menu, orders and staff
// emptied; each test seeds the rows it draws and reads the pages over HTTP.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "app/state.hpp"
#include "db/db.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace korvel::testing {

class VenuePages : public ::testing::Test {
protected:
    // Must stay the first member: the cookie and the database reference below are both taken from
    // it while the fixture is built, and members are destroyed in reverse order.
    testsupport::TestServer server;
    std::pair<std::string, std::string> biz = server.business_cookie("demo-restoran");
    db::Db& db = server.state().db;  // the demo business's database

    VenuePages() {
        // Rows that refer to others go before the rows they refer to, such as order items before
        // orders, so no step leaves a reference to a deleted row. Other tables, such as settings
        // and printers, keep their rows.
        exec("DELETE FROM order_payments; DELETE FROM order_items; DELETE FROM orders;"
             "DELETE FROM menu_option_items; DELETE FROM menu_option_groups; DELETE FROM menu_items;"
             "DELETE FROM tables_rooms; DELETE FROM staff_members;"
             "UPDATE pos_settings SET setup_completed = 1 WHERE id = 1;");
        // Added before a test can add staff, so this member with all five rights is the first one
        // and is who get() acts as by default.
        staff("Manager Ayla", "Manager", 1, 1, 1, 1, 1);
    }

    // GET as the given staff member (a verified korvel_staff cookie), or as the business's
    // first staff member without one.
    testsupport::HttpResponse get(const std::string& target, const std::string& as = "") {
        // The business cookie goes with every request; a staff cookie is added to it and doesn't
        // replace it.
        testsupport::HeaderList cookies{biz};
        if (!as.empty()) cookies.push_back(server.staff_cookie("korvel_staff", as, "demo-restoran"));
        return testsupport::http_get(server.base_url(), target, {testsupport::cookie_header(cookies)});
    }

    void exec(const std::string& sql) {
        // The lock is a temporary that ends with this statement, so it is released before the
        // caches are dropped.
        db::lock_conn(db)->exec(sql);
        db::invalidate_all_caches(db);
    }
    template <class... A>
    std::int64_t insert(const std::string& sql, const A&... args) {
        std::int64_t id;
        {
            // The id is read under the same lock as the insert, so another writer can't slip in
            // between and change it. The inner block then frees the lock before the caches are
            // dropped.
            auto c = db::lock_conn(db);
            c->execute(sql, args...);
            id = c->last_insert_rowid();
        }
        db::invalidate_all_caches(db);
        return id;
    }

    std::int64_t staff(const std::string& name, const std::string& role, int pos, int online,
                       int kds, int reports, int settings, const std::string& pin = "") {
        // The pin is the last parameter but the third column, so the argument order here follows
        // the SQL and not the signature.
        return insert(
            "INSERT INTO staff_members (name, role, pin, can_pos, can_online, can_kds, can_reports, "
            "can_settings) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            name, role, pin, pos, online, kds, reports, settings);
    }
    std::int64_t table(const std::string& name, const std::string& zone = "Hall",
                       int custom = 0, const std::string& note = "") {
        return insert(
            "INSERT INTO tables_rooms (name, zone, seats, is_custom, reserved_note) "
            "VALUES (?1, ?2, 4, ?3, ?4)",
            name, zone, custom, note);
    }
    std::int64_t item(const std::string& name, const std::string& category, std::int64_t price,
                      std::int64_t stock = -1, int available = 1) {
        return insert(
            "INSERT INTO menu_items (name, category, price_cents, stock_qty, is_available) "
            "VALUES (?1, ?2, ?3, ?4, ?5)",
            name, category, price, stock, available);
    }
    std::int64_t order(std::int64_t table_id, const std::string& status = "open",
                       const std::string& server_name = "Mert") {
        // Both times are fixed, so pages don't vary with the clock.
        return insert(
            "INSERT INTO orders (table_id, status, server_name, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, '2026-01-05T09:00:00Z', '2026-01-05T09:00:00Z')",
            table_id, status, server_name);
    }
    std::int64_t line(std::int64_t order_id, const std::string& name, std::int64_t qty,
                      std::int64_t unit, int comp = 0) {
        // Creates an inactive menu item for the order line to refer to. Each call adds another
        // one, even for a repeated name. The order row itself isn't touched.
        std::int64_t item_id = insert(
            "INSERT INTO menu_items (name, category, price_cents, active) VALUES (?1, 'Line', ?2, 0)",
            name, unit);
        return insert(
            "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, "
            "quantity, is_comp) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            order_id, item_id, name, unit, qty, comp);
    }
};

// True when `html` holds `part`; the message shows the page around the miss.
inline ::testing::AssertionResult has(const std::string& html, const std::string& part) {
    if (html.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing: " << part;
}

}  // namespace korvel::testing
