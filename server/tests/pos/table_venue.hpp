/*
 * Gives table tests a server, a signed-in client and short helpers that write rows without going
 * through the API. Requests go out with the business cookie, while fixtures and checks use the
 * same database behind the server's back. The members build on each other in the order they are
 * declared: the cookie, the database reference and the subscription all come from the server.
 */
#pragma once
// A running server with the demo business signed in and its floor, menu, orders and customers
// emptied, so each test builds exactly the rows it needs; the database is reached directly for
// fixtures and checks, and the event bus is watched from the start.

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

namespace korvel::testing {

class TableVenue : public ::testing::Test, public testsupport::DbProbes<TableVenue> {
    // The probes are a base class that takes this class as its parameter; friendship lets them
    // reach its protected members.
    friend struct testsupport::DbProbes<TableVenue>;

protected:
    testsupport::TestServer server;
    std::pair<std::string, std::string> biz = server.business_cookie("demo-restoran");
    // A reference into the server's state, so server has to be declared first and outlive it.
    db::Db& db = server.state().db;  // the demo business's database
    std::shared_ptr<app::EventSubscription> bus = server.state().events->subscribe();

    TableVenue() {
        // Dependent rows go first: tabs before customers, payments and lines before orders, option
        // items before their groups.
        exec("DELETE FROM customer_tabs; DELETE FROM customers; DELETE FROM order_payments;"
             "DELETE FROM order_items; DELETE FROM orders; DELETE FROM menu_option_items;"
             "DELETE FROM menu_option_groups; DELETE FROM menu_items; DELETE FROM tables_rooms;"
             "DELETE FROM printers;");
    }

    testsupport::HttpResponse post(const std::string& target, const std::string& json) {
        return testsupport::http_post_json(server.base_url(), target, json,
                                           {testsupport::cookie_header({biz})});
    }
    testsupport::HttpResponse get(const std::string& target) {
        return testsupport::http_get(server.base_url(), target, {testsupport::cookie_header({biz})});
    }
    // The messages sent on the bus since the last call.
    std::vector<std::string> events() { return testsupport::drain_events(*bus); }


    std::int64_t table(const std::string& name) {
        return insert("INSERT INTO tables_rooms (name, zone, seats) VALUES (?1, 'Hall', 4)", name);
    }
    std::int64_t item(const std::string& name, std::int64_t price, std::int64_t stock = -1) {
        return insert(
            "INSERT INTO menu_items (name, category, price_cents, stock_qty) VALUES (?1, 'Food', ?2, ?3)",
            name, price, stock);
    }
    // Writes the status as given, so a test can start from a kitchen or closed order without the
    // requests that lead there.
    std::int64_t order(std::int64_t table_id, const std::string& status = "open",
                       const std::string& server_name = "Mert") {
        return insert(
            "INSERT INTO orders (table_id, status, server_name, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, '2026-01-05T09:00:00Z', '2026-01-05T09:00:00Z')",
            table_id, status, server_name);
    }
    // The unit price is independent of the item's menu price.
    std::int64_t line(std::int64_t order_id, std::int64_t item_id, std::int64_t qty,
                      std::int64_t unit = 500, const std::string& options = "") {
        return insert(
            "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, options_text, "
            "unit_price_cents, quantity) VALUES (?1, ?2, 'line', ?3, ?4, ?5)",
            order_id, item_id, options, unit, qty);
    }
    // Adds the payment row alone; paid_qty on the lines stays as it was.
    std::int64_t payment(std::int64_t order_id, std::int64_t cents) {
        return insert(
            "INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
            "VALUES (?1, 'Cash', ?2, '2026-01-05T12:00:00+03:00')",
            order_id, cents);
    }
};

}  // namespace korvel::testing
