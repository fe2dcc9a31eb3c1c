/*
 * Writes and reads rows with plain SQL, going past the functions under test, so a test can start
 * from states such as a closed order or a payment without a kept tax rate. Builders return the id
 * of the new row for the next one to use: table() feeds order(), which feeds line() and payment().
 * Each helper holds the connection lock for its own statement only, so the code under test can
 * lock the same db between calls.
 */
#pragma once
// A small venue for the order, kitchen, floor and payment tests: an in-memory database with the
// sample floor, menu and orders removed, so each test builds exactly the rows it needs.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/db.hpp"

namespace korvel::db::testing {

class VenueTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so no test sees the rows of another.
    Db db = open_database(":memory:");

    // In the constructor, so that members of derived fixtures can add rows as they initialise.
    VenueTest() {
        ConnLock c = lock_conn(db);
        // Rows that refer to others go first: payments and lines before orders, option items
        // before groups, groups before menu items.
        c->exec(
            "DELETE FROM order_payments; DELETE FROM order_items; DELETE FROM orders;"
            "DELETE FROM menu_option_items; DELETE FROM menu_option_groups; DELETE FROM menu_items;"
            "DELETE FROM tables_rooms;");
    }

    void exec(const std::string& sql) {
        ConnLock c = lock_conn(db);
        c->exec(sql);
    }
    template <class... A>
    int run(const std::string& sql, const A&... args) {
        ConnLock c = lock_conn(db);
        return c->execute(sql, args...);
    }
    template <class... A>
    std::int64_t insert(const std::string& sql, const A&... args) {
        ConnLock c = lock_conn(db);
        c->execute(sql, args...);
        // Read under the same lock as the insert, so that no other insert through this db can
        // change the id in between.
        return c->last_insert_rowid();
    }
    template <class... A>
    std::int64_t value(const std::string& sql, const A&... args) {
        ConnLock c = lock_conn(db);
        return c->query_int64(sql, args...);
    }
    template <class... A>
    std::string text(const std::string& sql, const A&... args) {
        ConnLock c = lock_conn(db);
        return c->query_text(sql, args...);
    }

    std::int64_t table(const std::string& name, bool custom = false) {
        return insert("INSERT INTO tables_rooms (name, zone, seats, is_custom) VALUES (?1, 'Hall', 4, ?2)",
                      name, custom);
    }
    // A stock of -1 means that the item is not counted: voiding an order leaves it at -1.
    std::int64_t item(const std::string& name, const std::string& category, std::int64_t price,
                      std::int64_t stock = -1) {
        return insert(
            "INSERT INTO menu_items (name, category, price_cents, stock_qty) VALUES (?1, ?2, ?3, ?4)",
            name, category, price, stock);
    }
    std::int64_t group(std::int64_t item_id, const std::string& title, bool required = false,
                       std::int64_t max_select = 1) {
        return insert(
            "INSERT INTO menu_option_groups (menu_item_id, title, is_required, max_select) "
            "VALUES (?1, ?2, ?3, ?4)",
            item_id, title, required, max_select);
    }
    std::int64_t option(std::int64_t group_id, const std::string& name, std::int64_t extra) {
        return insert(
            "INSERT INTO menu_option_items (group_id, name, extra_price_cents) VALUES (?1, ?2, ?3)",
            group_id, name, extra);
    }
    // Does not set total_cents, so a test that needs the total of a closed order updates it
    // afterwards. One bound value fills both timestamps.
    std::int64_t order(std::int64_t table_id, const std::string& status,
                       const std::string& created_at = "2026-01-05T09:00:00+00:00",
                       std::int64_t discount = 0, std::int64_t tip = 0) {
        return insert(
            "INSERT INTO orders (table_id, status, discount_cents, tip_cents, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
            table_id, status, discount, tip, created_at);
    }
    // `unit` is the price charged, whatever the menu item costs, and adding a line here takes
    // nothing from stock.
    std::int64_t line(std::int64_t order_id, std::int64_t item_id, std::int64_t qty,
                      std::int64_t unit, bool comp = false, const std::string& options = "") {
        return insert(
            "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, options_text, "
            "unit_price_cents, quantity, is_comp) VALUES (?1, ?2, 'line', ?3, ?4, ?5, ?6)",
            order_id, item_id, options, unit, qty, comp);
    }
    // Adds the row alone: the order's status, its kept tax rate and the paid quantities of its
    // lines stay as they were.
    std::int64_t payment(std::int64_t order_id, std::int64_t cents, const std::string& method = "Cash",
                         const std::string& at = "2026-01-05T12:00:00+03:00") {
        return insert(
            "INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
            "VALUES (?1, ?2, ?3, ?4)",
            order_id, method, cents, at);
    }
};

}  // namespace korvel::db::testing
