// The reads of the reports, the cash register and the Z report over a long history: every one a
// range search (checked on the plans of the statements they really run), and the drawer's
// expected cash without what went back out of it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/page_frame.hpp"
#include "db/db.hpp"
#include "db/money.hpp"
#include "db/order_payment.hpp"
#include "db/orders.hpp"
#include "db/settings.hpp"
#include "db/shifts.hpp"
#include "routes/cash_register/page.hpp"
#include "routes/cash_register/z_report.hpp"
#include "routes/reports/export.hpp"
#include "routes/reports/figures.hpp"
#include "support/child_process.hpp"
#include "util/time.hpp"

namespace korvel::cash_test {
namespace {

// A small venue: an open shift with a movement, orders closed, refunded and voided, a tab.
struct Venue {
    db::Db db = db::open_database(":memory:");
    std::int64_t table = 0, item = 0, tax = 0;

    Venue() {
        auto c = db::lock_conn(db);
        table = c->query_int64("SELECT MIN(id) FROM tables_rooms");
        item = c->query_int64("SELECT MIN(id) FROM menu_items WHERE price_cents > 0");
        c->exec("UPDATE menu_items SET stock_qty = -1");
        c.lock.unlock();
        tax = db::load_settings(db).tax_rate_percent;
        db::open_shift(db, "Kasa", 10000);
    }
    // One order of `qty` items on the table, paid in cash; its id and total.
    std::pair<std::int64_t, std::int64_t> cash_order(std::int64_t qty) {
        db::add_order_item(db, table, item, qty, {}, std::nullopt, std::nullopt);
        EXPECT_TRUE(db::record_payment(db, table, "Cash", std::nullopt, tax, util::now_local_rfc3339()));
        auto c = db::lock_conn(db);
        return {c->query_int64("SELECT MAX(id) FROM orders"),
                c->query_int64("SELECT total_cents FROM orders WHERE id = (SELECT MAX(id) FROM orders)")};
    }
};

int collect(unsigned type, void* ctx, void* p, void*) {
    if (type == SQLITE_TRACE_STMT)
        if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p)))
            static_cast<std::set<std::string>*>(ctx)->insert(sql);
    return 0;
}

// The plan lines of a statement (its parameters unbound).
std::vector<std::string> plan(db::Connection& c, const std::string& sql) {
    std::vector<std::string> out;
    db::Statement st = c.prepare("EXPLAIN QUERY PLAN " + sql);
    while (st.step()) out.push_back(st.text(3));
    return out;
}

// The manager's tabs view reads on connections of its own: it is answered while a terminal holds
// the terminals' connection.
TEST(HistoryReads, TheTabsViewIsAnsweredWhileTheTerminalsConnectionIsHeld) {
    testsupport::TempDir dir("korvel_tabs_view");
    db::Db db = db::open_database((dir.path / "venue.db").string());
    (void)db::load_settings(db);  // cached, as on every page after the first
    db::ConnLock held = db::lock_conn(db);
    auto page = std::async(std::launch::async, [&] { return routes::cash_register::load_cash_register_data(db, true); });
    EXPECT_EQ(page.wait_for(std::chrono::seconds(30)), std::future_status::ready);  // a hang guard
    held.lock.unlock();
    page.get();
}

TEST(HistoryReads, EveryReportAndRegisterReadIsARangeSearch) {
    Venue v;
    v.cash_order(2);
    auto [refunded, total] = v.cash_order(1);
    db::refund_closed_order(v.db, refunded, util::now_local_rfc3339());
    {
        auto c = db::lock_conn(v.db);
        c->exec("INSERT INTO customers (name, created_at) VALUES ('Ayşe', 't');"
                "INSERT INTO customer_tabs (customer_id, order_id, amount_cents, created_at) "
                "SELECT MAX(c.id), MIN(o.id), 500, 't' FROM customers c, orders o;"
                "INSERT INTO cash_movements (shift_id, kind, amount_cents, created_at) "
                "SELECT id, 'in', 100, 't' FROM shifts;"
                "UPDATE order_items SET is_comp = 1;");
    }

    std::set<std::string> statements;
    {
        auto c = db::lock_conn(v.db);
        sqlite3_trace_v2(c->raw(), SQLITE_TRACE_STMT, collect, &statements);
    }
    const std::string today = util::format_local(std::chrono::system_clock::now(), "%Y-%m-%d");
    for (const char* range : {"today", "month"})
        routes::reports::load_report_figures(v.db, routes::reports::report_window(range, {}, {},
                                                                              routes::reports::local_today()));
    routes::reports::load_report_figures(v.db, {"custom", "2000-01-01", today});
    for (bool tabs_view : {false, true}) routes::cash_register::load_cash_register_data(v.db, tabs_view);
    routes::cash_register::load_z_report_figures(v.db);
    std::int64_t before = std::numeric_limits<std::int64_t>::max();
    routes::reports::sales_csv_part(v.db, before);
    app::pending_count(v.db);

    auto c = db::lock_conn(v.db);
    sqlite3_trace_v2(c->raw(), 0, nullptr, nullptr);
    // The tables that grow with every day of service.
    const std::set<std::string> history = {"orders",         "order_items",  "order_payments",
                                           "customer_tabs",  "cash_movements", "sync_outbox"};
    const std::regex named(R"((?:FROM|JOIN)\s+(\w+)\s+(?:AS\s+)?(\w+))", std::regex::icase);
    int checked = 0;
    for (const std::string& sql : statements) {
        if (sql.rfind("SELECT", 0) != 0 && sql.rfind("WITH", 0) != 0) continue;
        ++checked;
        std::map<std::string, std::string> table_of;
        for (std::sregex_iterator m(sql.begin(), sql.end(), named), end; m != end; ++m) {
            table_of[(*m)[1]] = (*m)[1];
            table_of[(*m)[2]] = (*m)[1];
        }
        // A capped list walks from the newest row and stops at its cap.
        const bool newest_first = std::regex_search(sql, std::regex(R"(id DESC LIMIT)"));
        // The walk over the recorded method texts seeks the next text in the index, one seek
        // per method: a few, however long the history.
        const bool method_walk = sql.find("MIN(payment_method)") != std::string::npos;
        for (const std::string& line : plan(*c, sql)) {
            // An index made for the statement walks what it is made of: never a history table
            // (the open tabs' sums, a handful of rows, may have one).
            std::smatch automatic;
            if (std::regex_search(line, automatic, std::regex(R"(^SEARCH (\w+) USING AUTOMATIC)"))) {
                const std::string table = table_of.count(automatic[1]) ? table_of[automatic[1]]
                                                                       : std::string(automatic[1]);
                EXPECT_TRUE(!history.count(table)) << line << "\n" << sql;
            } else {
                EXPECT_EQ(line.find("AUTOMATIC"), std::string::npos) << line << "\n" << sql;
            }
            // Orders are looked up by a cloud id only for one cloud event: for the local orders
            // (no cloud id) that index holds all of them.
            EXPECT_EQ(line.find("idx_orders_cloud_event_id"), std::string::npos) << line << "\n" << sql;
            // The window's indexes serve only with the date (or the instant) bounded too;
            // bounded by the status or the method alone they walk all of it.
            for (const char* index : {"idx_orders_status_day", "idx_payments_method_time", "idx_orders_status "})
                if (line.find(index) != std::string::npos && !method_walk) {
                    EXPECT_NE(line.find("<expr>"), std::string::npos) << line << "\n" << sql;
                }
            std::smatch scan;
            if (!std::regex_search(line, scan, std::regex(R"(^SCAN (\w+))"))) continue;
            const std::string table = table_of.count(scan[1]) ? table_of[scan[1]] : std::string(scan[1]);
            const bool comp_lines = line.find("idx_order_items_comp") != std::string::npos;
            EXPECT_TRUE(!history.count(table) || newest_first || comp_lines) << line << "\n" << sql;
        }
    }
    EXPECT_GT(checked, 15);
}

TEST(HistoryReads, ExpectedCashLeavesOutRefundedAndVoidedOrders) {
    Venue v;
    auto [kept, kept_total] = v.cash_order(2);
    auto [refunded, refunded_total] = v.cash_order(1);
    ASSERT_TRUE(db::refund_closed_order(v.db, refunded, util::now_local_rfc3339()));
    // Part of an order paid in cash, then the table voided: the cash went back too.
    db::add_order_item(v.db, v.table, v.item, 3, {}, std::nullopt, std::nullopt);
    ASSERT_TRUE(db::record_payment(v.db, v.table, "Cash", 100, v.tax, util::now_local_rfc3339()));
    ASSERT_EQ(db::void_table_orders(v.db, v.table, "Vazgeçti", util::now_utc_rfc3339()), 1);
    {
        auto c = db::lock_conn(v.db);
        c->exec("INSERT INTO cash_movements (shift_id, kind, amount_cents, created_at) "
                "SELECT id, 'out', 250, 't' FROM shifts");
    }
    ASSERT_GT(refunded_total, 0);

    // What the drawer holds: the float, the kept order's cash, less the cash taken out.
    const std::string drawer = db::format_cents(10000 + kept_total - 250);
    auto shift = db::current_shift_summary(v.db);
    ASSERT_TRUE(shift);
    EXPECT_EQ(shift->cash_sales_display, db::format_cents(kept_total));
    EXPECT_EQ(shift->expected_display, drawer);

    auto z = routes::cash_register::load_z_report_figures(v.db);
    ASSERT_TRUE(z.shift);
    EXPECT_EQ(z.shift->expected_display, drawer);
    ASSERT_EQ(z.payments.size(), 1u);
    EXPECT_EQ(z.payments[0].label, "Cash");
    EXPECT_EQ(z.payments[0].amount_display, z.shift->cash_sales_display);
    const std::string text = routes::cash_register::z_report_text(z);
    EXPECT_NE(text.find("Beklenen Kasa: " + z.currency + drawer), std::string::npos) << text;

    auto page = routes::cash_register::load_cash_register_data(v.db, false);
    ASSERT_TRUE(page.shift);
    EXPECT_EQ(page.shift->expected_display, drawer);
}

TEST(HistoryReads, PendingCountShowsTheCap) {
    EXPECT_EQ(app::pending_text(0), "0");
    EXPECT_EQ(app::pending_text(db::kUnsyncedCountCap), "1000");
    EXPECT_EQ(app::pending_text(db::kUnsyncedCountCap + 1), "1000+");
}

}  // namespace
}  // namespace korvel::cash_test
