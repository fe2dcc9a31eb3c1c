/*
 * Checks that the list of recent payments holds the newest 25 by id, without those whose table is
 * gone, and shows each order's status as it is when the list is read.
 */
#include "db/payments.hpp"

#include <gtest/gtest.h>

#include "order_flow_fixture.hpp"

namespace korvel::db {
namespace {

using testing::VenueTest;
using RecentPayments = VenueTest;

TEST_F(RecentPayments, NewestTwentyFiveByIdAfterDroppingLostTables) {
    EXPECT_TRUE(list_recent_payments(db).empty());

    std::int64_t kept = table("Table 1");
    std::int64_t lost = table("Gone");
    std::int64_t o = order(kept, "open");
    run("UPDATE orders SET server_name = 'Ayşe' WHERE id = ?1", o);
    std::int64_t lost_order = order(lost, "closed");
    std::vector<std::int64_t> kept_ids;
    // Every third payment goes to the table deleted later: 13 of the 40. The other 27 and the one
    // added after the loop make 28 that can be listed.
    for (int i = 0; i < 40; ++i) {
        // Stamps run backwards: the order of the list follows the ids, not the texts.
        std::string at = "2026-01-05T12:" + std::to_string(59 - i) + ":00+03:00";
        bool on_lost = i % 3 == 2;
        std::int64_t id = payment(on_lost ? lost_order : o, 1000 + i, i % 2 ? "Card" : "Cash", at);
        if (!on_lost) kept_ids.push_back(id);
    }
    kept_ids.push_back(payment(o, 1999, "Multinet", "late"));
    run("UPDATE orders SET status = 'refunded' WHERE id = ?1", o);
    exec("PRAGMA foreign_keys = OFF");
    run("DELETE FROM tables_rooms WHERE id = ?1", lost);
    exec("PRAGMA foreign_keys = ON");

    auto list = list_recent_payments(db);
    // If the list were cut to 25 before the lost payments were dropped, only 17 would be left.
    ASSERT_EQ(list.size(), 25u);
    // Leaves out the three oldest of the 28.
    std::vector<std::int64_t> got, want(kept_ids.rbegin(), kept_ids.rbegin() + 25);
    for (const auto& p : list) {
        got.push_back(p.id);
        EXPECT_EQ(p.order_id, o);
        EXPECT_EQ(p.table_name, "Table 1");
        EXPECT_EQ(p.server_name, "Ayşe");
        EXPECT_EQ(p.order_status, "refunded");
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(list[0].amount_display, "19.99");
    EXPECT_EQ(list[0].payment_method, "Multinet");
    EXPECT_EQ(list[0].created_at, "late");
    EXPECT_EQ(list[1].amount_display, "10.39");
    EXPECT_EQ(list[1].payment_method, "Card");
    EXPECT_EQ(list[1].created_at, "2026-01-05T12:20:00+03:00");
}

}  // namespace
}  // namespace korvel::db
