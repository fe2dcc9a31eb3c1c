// The stored daily figures agree with the orders whatever happens to a past day: the reports
// show the same with them as computed afresh from the orders, before and after the stored days
// are brought up to date, and a file of an earlier version gets them built by its migration.
#include "db/daily_figures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "db/order_payment.hpp"
#include "db/orders.hpp"
#include "db/reports.hpp"
#include "memdb.hpp"
#include "support/child_process.hpp"
#include "support/report_figures.hpp"
#include "util/time.hpp"

using namespace korvel;
using namespace korvel::db;
using testsupport::fresh_report_figures;
using testsupport::report_figures;

namespace {

// Going back in whole steps of 24 hours gives a local calendar date, so 0 is today; the text form
// lets it be spliced into timestamps and SQL.
std::string days_ago(int n) {
    return util::format_local(std::chrono::system_clock::now() - std::chrono::hours(24 * n), "%Y-%m-%d");
}

// Both timestamps get noon of the given day (?6 is bound twice), well away from midnight. The
// returned rowid belongs to this insert because the caller keeps hold of the connection.
std::int64_t add_order(Connection& c, std::int64_t table, const char* status, const std::string& day,
                       const char* server, std::int64_t total, std::int64_t discount = 0) {
    c.execute("INSERT INTO orders (table_id, status, payment_method, server_name, total_cents, discount_cents, "
              "created_at, updated_at) VALUES (?1, ?2, 'Cash', ?3, ?4, ?5, ?6, ?6)",
              table, status, server, total, discount, day + "T12:00:00+03:00");
    return c.last_insert_rowid();
}

// Arguments come as quantity then price, but the columns take price first, so the bind order is
// swapped on purpose. A comped line keeps its price and is told apart by is_comp and its options
// text.
void add_line(Connection& c, std::int64_t order, std::int64_t item, const char* name, std::int64_t qty,
              std::int64_t price, bool comp = false) {
    c.execute("INSERT INTO order_items (order_id, menu_item_id, name_snapshot, options_text, unit_price_cents, "
              "quantity, is_comp) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
              order, item, name, comp ? "comp" : "", price, qty, comp ? 1 : 0);
}

// The creation time is the bare text 't', so no day can be read from a payment row itself.
void add_payment(Connection& c, std::int64_t order, const char* method, std::int64_t cents) {
    c.execute("INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
              "VALUES (?1, ?2, ?3, 't')",
              order, method, cents);
}

// Three past days of a small venue: closed orders in three methods (one on account), a refund,
// comped lines, and two orders left open overnight (one on table 2 to be voided, one on table
// 3 to be paid today).
struct PastDays {
    std::int64_t item = 0;
    std::int64_t refundable = 0, on_account = 0, deleted = 0;
    std::vector<std::pair<std::string, std::string>> windows;

    // Holds the connection until the constructor ends, so a test can call functions taking the Db
    // straight afterwards. Simit lines use item + 1, so the menu is expected to have an entry
    // right after its lowest id.
    explicit PastDays(const Db& db) {
        auto c = lock_conn(db);
        item = c->query_int64("SELECT MIN(id) FROM menu_items");
        for (int back = 3; back >= 1; --back) {
            const std::string day = days_ago(back);
            // The total covers the four paid teas, 4 x 1000 = 4000, and leaves out the comped
            // fifth. The two payments, 2500 and 1500, add up to that total; the discount of 250 is
            // stored beside it, not taken off.
            std::int64_t a = add_order(*c, 1, "closed", day, "Ayşe", 4000, 250);
            add_line(*c, a, item, "Çay", 4, 1000);
            add_line(*c, a, item, "Çay", 1, 1000, true);
            add_payment(*c, a, "Cash", 2500);
            add_payment(*c, a, "Kart", 1500);
            std::int64_t b = add_order(*c, 1, "closed", day, "Mehmet", 9000);
            add_line(*c, b, item + 1, "Simit", 6, 1500);
            add_payment(*c, b, back == 1 ? "Açık Hesap" : "Kart", 9000);
            std::int64_t r = add_order(*c, 1, "refunded", day, "Mehmet", 1200);
            add_line(*c, r, item, "Çay", 1, 1200, true);
            // Each change gets an order of its own day: the refund two days ago, the tab
            // yesterday, the deletion three days ago.
            if (back == 2) refundable = a;
            if (back == 1) on_account = b;
            if (back == 3) deleted = b;
        }
        // Open orders start with a total of 0 and no payment, though their lines have prices.
        std::int64_t open2 = add_order(*c, 2, "open", days_ago(2), "Mehmet", 0);
        add_line(*c, open2, item, "Çay", 2, 1000, true);
        std::int64_t open3 = add_order(*c, 3, "open", days_ago(3), "Zeynep", 0);
        add_line(*c, open3, item + 1, "Simit", 2, 1500);
        add_line(*c, open3, item, "Çay", 1, 1000, true);
        // From a range around everything, through all three days and each end of them, to
        // yesterday with today and today alone, which lies beyond the last stored day.
        windows = {{"2000-01-01", "2099-12-31"}, {days_ago(3), days_ago(1)}, {days_ago(3), days_ago(3)},
                   {days_ago(2), days_ago(2)},   {days_ago(1), days_ago(0)}, {days_ago(0), days_ago(0)}};
    }
};

std::int64_t stale_days(const Db& db) { return testdb::scalar_int(db, "SELECT COUNT(*) FROM report_day_stale"); }

TEST(DailyFigures, AgreeWithTheOrdersAfterEveryChangeOfAPastDay) {
    Db db = testdb::fresh_db();
    PastDays past(db);
    refresh_daily_figures(db, local_yesterday());
    ASSERT_EQ(testdb::scalar_text(db, "SELECT through FROM report_day_state"), local_yesterday());
    // Without stored rows the comparisons below could pass while checking nothing.
    ASSERT_GT(testdb::scalar_int(db, "SELECT COUNT(*) FROM report_day_rows"), 0);
    ASSERT_EQ(stale_days(db), 0);
    const std::string before = report_figures(db, past.windows);
    EXPECT_EQ(before, fresh_report_figures(db, past.windows));
    // Three days of 4000 + 9000 cents make 39000, shown as 390.00 over six closed orders; refunded
    // and open ones stay out.
    EXPECT_NE(before.find("closed 6 390.00"), std::string::npos) << before;

    const std::string now = util::now_local_rfc3339();
    // The steps run in array order on one database and build on each other: the tab is part
    // settled before its line is comped. A failed ASSERT inside a step leaves only that lambda, so
    // the checks after it still run.
    struct Op {
        const char* name;
        std::function<void()> run;
    } ops[] = {
        {"the order left open on table 3 is paid today", [&] {
             ASSERT_TRUE(record_payment(db, 3, "Cash", std::nullopt, 0, now));
         }},
        {"a closed order of two days ago is refunded", [&] {
             ASSERT_TRUE(refund_closed_order(db, past.refundable, now));
         }},
        {"the order left open on table 2 is voided", [&] {
             ASSERT_EQ(void_table_orders(db, 2, "Vazgeçti", util::now_utc_rfc3339()), 1);
         }},
        {"yesterday's tab is settled in part, in cash", [&] {
             auto c = lock_conn(db);
             // The tab's 9000 becomes 5000 on account and 4000 in cash, so the order's payments
             // still sum to its total.
             c->execute("UPDATE order_payments SET amount_cents = amount_cents - 4000 "
                        "WHERE order_id = ?1 AND payment_method = 'Açık Hesap'", past.on_account);
             add_payment(*c, past.on_account, "Cash", 4000);
         }},
        {"a line of a past order is comped", [&] {
             lock_conn(db)->execute("UPDATE order_items SET is_comp = 1 WHERE order_id = ?1", past.on_account);
         }},
        {"an order of three days ago is merged away", [&] {
             lock_conn(db)->execute("DELETE FROM orders WHERE id = ?1", past.deleted);
         }},
    };
    std::string last = before;
    for (const auto& op : ops) {
        SCOPED_TRACE(op.name);
        op.run();
        // Checked before the refresh: the change itself must mark a day stale, even when made by
        // plain SQL.
        EXPECT_GT(stale_days(db), 0);
        const std::string shown = report_figures(db, past.windows);
        // A step that left the reports unchanged would make the equalities below prove nothing.
        EXPECT_NE(shown, last);
        EXPECT_EQ(shown, fresh_report_figures(db, past.windows));  // stale days read afresh
        refresh_daily_figures(db, local_yesterday());
        EXPECT_EQ(stale_days(db), 0);
        EXPECT_EQ(report_figures(db, past.windows), shown);  // and stored the same
        last = shown;
    }
}

// The days after the last stored one are read from the orders until a refresh stores them, a
// week per hold of the lock; a rebuild throws away whatever was stored.
TEST(DailyFigures, CatchUpAfterDaysAwayAndRebuildFromScratch) {
    Db db = testdb::fresh_db();
    PastDays past(db);
    // Moves the mark back so that 19 days, from 19 days ago to yesterday, await storing, more than
    // two weeks' worth. The orders all lie after the mark.
    testdb::exec(db, "UPDATE report_day_state SET through = '" + days_ago(20) + "'");
    EXPECT_EQ(report_figures(db, past.windows), fresh_report_figures(db, past.windows));
    refresh_daily_figures(db, local_yesterday());
    EXPECT_EQ(testdb::scalar_text(db, "SELECT through FROM report_day_state"), local_yesterday());
    // Of the days caught up, only the three with orders have rows of this kind.
    EXPECT_EQ(testdb::scalar_int(db, "SELECT COUNT(DISTINCT day) FROM report_day_rows WHERE kind = 0"), 3);

    testdb::exec(db, "UPDATE report_day_rows SET v2 = v2 + 100000");  // figures of anyone else
    // Proves that the reports really read the stored rows; if they ignored them, the other
    // comparisons would pass anyway.
    EXPECT_NE(report_figures(db, past.windows), fresh_report_figures(db, past.windows));
    // The temporary lock lasts until the end of the statement, so it covers the whole rebuild and
    // is released before the reports are read.
    rebuild_daily_figures(*lock_conn(db), local_yesterday());
    EXPECT_EQ(report_figures(db, past.windows), fresh_report_figures(db, past.windows));
}

TEST(DailyFigures, TheMigrationBuildsThemForAFileOfAnEarlierVersion) {
    testsupport::TempDir dir("korvel_days");
    const std::string file = (dir.path / "venue.db").string();
    std::vector<std::pair<std::string, std::string>> windows;
    {
        Db db = open_database(file);
        // Kept outside the block because the comparison after reopening needs the same ranges.
        windows = PastDays(db).windows;
        // What the earlier version did not have.
        auto c = lock_conn(db);
        std::vector<std::string> triggers;
        // Names are collected first, and the statement ends with the loop, so no query is still
        // reading the schema when the triggers are dropped.
        for (Statement st = c->prepare("SELECT name FROM sqlite_master WHERE type = 'trigger'"); st.step();)
            triggers.push_back(st.text(0));
        for (const auto& t : triggers) c->exec("DROP TRIGGER " + t);
        c->exec("DROP TABLE report_day_rows; DROP TABLE report_day_stale; DROP TABLE report_day_state;");
    }
    // Opening is all that happens here: no refresh is called, so the stored days found below come
    // from the open itself.
    Db db = open_database(file);
    EXPECT_EQ(testdb::scalar_text(db, "SELECT through FROM report_day_state"), local_yesterday());
    EXPECT_EQ(testdb::scalar_int(db, "SELECT COUNT(DISTINCT day) FROM report_day_rows WHERE kind = 0"), 3);
    // Every trigger was dropped above, so those counted were created again on opening. Adding or
    // removing one outside the config_mark_ group means changing the 9.
    EXPECT_EQ(testdb::scalar_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' "
                                     "AND name NOT LIKE 'config_mark_%'"),
              9);
    EXPECT_EQ(report_figures(db, windows), fresh_report_figures(db, windows));
}

}  // namespace
