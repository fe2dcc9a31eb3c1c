// The lookups that run on every cloud pull, push, stream event and sign-in, on every cloud tab
// event and on every open-account payment or guest name are index searches, never a walk of
// the table (the outbox and the customers grow with every day of business).
#include <gtest/gtest.h>

#include <string>

#include "db/name_fold.hpp"
#include "memdb.hpp"

using namespace korvel;
using namespace korvel::db;

namespace {

std::string plan_of(const Db& db, const std::string& sql) {
    auto conn = lock_conn(db);
    Statement st = conn->prepare("EXPLAIN QUERY PLAN " + sql);
    std::string plan;
    while (st.step()) plan += st.text(3) + "\n";
    return plan;
}

TEST(LookupPlans, CloudAndCustomerLookupsSearchAnIndex) {
    Db db = testdb::fresh_db();
    struct Case {
        const char* what;
        std::string sql;
        const char* index;
    } cases[] = {
        {"unsynced configuration changes",
         "SELECT COUNT(*) FROM sync_outbox WHERE synced = 0 AND event_type = 'config_patch'",
         "idx_sync_outbox_synced_type"},
        {"tab by its stable id", "SELECT COUNT(*) FROM customer_tabs WHERE tab_uid = ?1", "idx_customer_tabs_uid"},
        {"cloud settlement of a tab",
         "UPDATE customer_tabs SET paid_cents = MIN(amount_cents, paid_cents + ?1) WHERE tab_uid = ?2",
         "idx_customer_tabs_uid"},
        {"customer by name",
         "SELECT id FROM customers WHERE " KORVEL_CUSTOMER_NAME_IS("?1") " ORDER BY id ASC LIMIT 1",
         "idx_customers_name_fold"},
        {"customer by phone or name",
         "SELECT id FROM customers WHERE phone = ?1 OR " KORVEL_CUSTOMER_NAME_IS("?2") " ORDER BY id ASC LIMIT 1",
         "idx_customers_name_fold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string plan = plan_of(db, c.sql);
        EXPECT_NE(plan.find(c.index), std::string::npos) << plan;
        EXPECT_EQ(plan.find("SCAN sync_outbox"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("SCAN customer_tabs"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("SCAN customers"), std::string::npos) << plan;
    }
}

}  // namespace
