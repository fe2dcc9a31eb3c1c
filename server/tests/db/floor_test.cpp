/*
 * Checks what list_floor_tables derives for a table from its stored orders and lines: occupancy,
 * readiness, the total after discount and tax, and the elapsed time. It also covers inserting,
 * looking up and splitting tables. SetUp fixes the tax at 8 %, so expected totals can be worked
 * out by hand; the tests then read the whole floor and pick tables by id or by position.
 */
#include "db/floor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "order_flow_fixture.hpp"
#include "util/time.hpp"

namespace korvel::db {
namespace {

using ::testing::ElementsAre;
using testing::VenueTest;

// The extra five seconds put the time just past the minute mark: 59 gives 59 min 5 s, which still
// reads 59 unless the test takes another 55 s.
std::string minutes_ago(int minutes) {
    return util::rfc3339_utc(std::chrono::system_clock::now() - std::chrono::minutes(minutes) -
                             std::chrono::seconds(5));
}

class Floor : public VenueTest {
protected:
    std::int64_t pizza = item("Pizza", "Mains", 1500);
    std::int64_t tea = item("Tea", "Drinks", 300);

    void SetUp() override {
        run("UPDATE pos_settings SET tax_rate_percent = 8 WHERE id = 1");
    }
    // The reference points into the given vector, so one taken from a temporary list must be used
    // within the same expression. An unlisted id throws, which fails the test.
    const FloorTable& row(const std::vector<FloorTable>& floor, std::int64_t id) {
        for (const auto& t : floor)
            if (t.id == id) return t;
        throw std::runtime_error("table not listed");
    }
};

TEST_F(Floor, AggregatesPerTable) {
    std::int64_t free_table = table("Free");
    std::int64_t comp_only = table("Comp only");
    run("UPDATE tables_rooms SET reserved_note = '20:00 Ali' WHERE id = ?1", free_table);
    line(order(comp_only, "open", minutes_ago(5)), pizza, 2, 1500, true);
    std::int64_t no_lines = table("Ready, no lines");
    order(no_lines, "ready", minutes_ago(5));
    std::int64_t ready = table("Ready");
    line(order(ready, "ready", minutes_ago(59)), tea, 1, 300);
    std::int64_t taxed = table("Taxed");
    std::int64_t o = order(taxed, "kitchen", minutes_ago(61), 2500);
    line(o, pizza, 4, 1500);
    line(o, tea, 4, 1000, false, "Big");
    // A comp line adds nothing to the bill: the charged lines are 4 x 1500 + 4 x 1000 = 10000, and
    // this tea would make it 10300.
    line(o, tea, 1, 300, true);
    std::int64_t over = table("Discount above subtotal");
    line(order(over, "open", minutes_ago(1), 9000), tea, 1, 300);
    std::int64_t two = table("Two orders");
    std::int64_t first = order(two, "open", minutes_ago(125), 100);
    line(first, pizza, 1, 1500);
    line(first, tea, 1, 300);
    line(order(two, "kitchen", minutes_ago(10), 400), pizza, 1, 1500);
    line(order(two, "closed", minutes_ago(300), 5000), pizza, 9, 1500);  // not active
    std::int64_t future = table("Clock skew");
    line(order(future, "open", util::rfc3339_utc(std::chrono::system_clock::now() + std::chrono::hours(2))),
         tea, 1, 300);
    std::int64_t unreadable = table("Bad time");
    line(order(unreadable, "open", "yesterday"), tea, 1, 300);
    std::int64_t padded = table("Padded time");
    line(order(padded, "open", "  " + minutes_ago(3) + "\n"), tea, 1, 300);
    std::int64_t button = table("Takeaway", true);

    // A table is free if its active order has only comp lines, or no lines even when 'ready'. A
    // discount of 9000 on 300 stops the total at zero, yet the table stays occupied. With two
    // active orders the older sets the time: 125 minutes, 2 x 60 + 5. A start in the future counts
    // as 0 minutes, and an unreadable one leaves the label empty.
    struct Want {
        std::int64_t id;
        bool occupied, ready;
        const char* total;
        const char* label;
        std::int64_t minutes;
    } want[] = {
        {free_table, false, false, "0.00", "", 0},
        {comp_only, false, false, "0.00", "", 0},
        {no_lines, false, false, "0.00", "", 0},
        {ready, true, true, "3.24", "59 dk", 59},
        {taxed, true, false, "81.00", "1s 1dk", 61},  // (10000 - 2500) + 8 %
        {over, true, false, "0.00", "1 dk", 1},
        {two, true, false, "31.32", "2s 5dk", 125},  // 3300 less the larger discount 400, + 8 %
        {future, true, false, "3.24", "0 dk", 0},
        {unreadable, true, false, "3.24", "", 0},
        {padded, true, false, "3.24", "3 dk", 3},
        {button, false, false, "0.00", "", 0},
    };
    auto floor = list_floor_tables(db);
    ASSERT_EQ(floor.size(), std::size(want));
    for (std::size_t i = 0; i + 1 < floor.size(); ++i) EXPECT_LT(floor[i].id, floor[i + 1].id);
    for (const auto& w : want) {
        const FloorTable& t = row(floor, w.id);
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.occupied, w.occupied);
        EXPECT_EQ(t.is_ready, w.ready);
        EXPECT_EQ(t.total_display, w.total);
        EXPECT_EQ(t.elapsed_label, w.label);
        EXPECT_EQ(t.elapsed_minutes, w.minutes);
    }
    EXPECT_EQ(row(floor, free_table).reserved_note, "20:00 Ali");
    EXPECT_EQ(row(floor, ready).reserved_note, "");
    EXPECT_TRUE(row(floor, button).is_custom);
    EXPECT_FALSE(row(floor, free_table).is_custom);
    EXPECT_EQ(row(floor, free_table).zone, "Hall");
    EXPECT_EQ(row(floor, free_table).seats, 4);
}

// Deleting the row also drops SetUp's 8 %: 1500 now comes to 1650, where 8 % would give 1620.
TEST_F(Floor, MissingSettingsRowMeansTenPercent) {
    std::int64_t t = table("T");
    line(order(t, "open", minutes_ago(1)), pizza, 1, 1500);
    run("DELETE FROM pos_settings");
    EXPECT_EQ(row(list_floor_tables(db), t).total_display, "16.50");
}

TEST_F(Floor, OneAbsurdLineDoesNotBreakTheFloor) {
    std::int64_t t = table("T");
    std::int64_t o = order(t, "open", minutes_ago(1));
    const std::int64_t big = std::numeric_limits<std::int64_t>::max() / 2;
    line(o, pizza, big, 3);  // the product overflows 64 bits
    line(o, tea, big, 1, false, "x");
    line(o, tea, big, 1, false, "y");  // and so would the sum
    std::int64_t other = table("Normal");
    line(order(other, "open", minutes_ago(1)), tea, 1, 300);
    auto floor = list_floor_tables(db);
    // No total is asserted for the absurd table, only that it is occupied; its neighbour must keep
    // its exact 300 + 8 % = 324.
    EXPECT_TRUE(row(floor, t).occupied);
    EXPECT_EQ(row(floor, other).total_display, "3.24");
}

// Names and zones are trimmed, and seats below 1 become 1, so 0, -3 and 6 read back as 1, 1, 6.
// The indexes below rely on the list being in id order.
TEST_F(Floor, InsertAndNameLookup) {
    insert_table(db, "  Terrace 1 \n", " Garden ", 0);
    insert_table(db, "Terrace 2", "Garden", -3);
    insert_table(db, "Terrace 3", "Garden", 6);
    auto floor = list_floor_tables(db);
    ASSERT_EQ(floor.size(), 3u);
    EXPECT_EQ(floor[0].name, "Terrace 1");
    EXPECT_EQ(floor[0].zone, "Garden");
    std::vector<std::int64_t> seats;
    for (const auto& t : floor) seats.push_back(t.seats);
    EXPECT_THAT(seats, ElementsAre(1, 1, 6));
    EXPECT_FALSE(floor[0].is_custom);
    EXPECT_EQ(table_name_by_id(db, floor[2].id), "Terrace 3");
    EXPECT_FALSE(table_name_by_id(db, 987654));
}

// Both halves keep the order of the input list, and splitting the custom half again gives no
// regular tables and the same two buttons.
TEST_F(Floor, CustomAndRegularSplitKeepsOrder) {
    auto names = [](const std::vector<FloorTable>& ts) {
        std::vector<std::string> out;
        for (const auto& t : ts) out.push_back(t.name);
        return out;
    };
    EXPECT_TRUE(custom_tables({}).empty());
    EXPECT_TRUE(regular_tables({}).empty());
    table("B1", true);
    table("T1");
    table("B2", true);
    table("T2");
    auto floor = list_floor_tables(db);
    EXPECT_THAT(names(custom_tables(floor)), ElementsAre("B1", "B2"));
    EXPECT_THAT(names(regular_tables(floor)), ElementsAre("T1", "T2"));
    auto buttons = custom_tables(floor);
    EXPECT_TRUE(regular_tables(buttons).empty());
    EXPECT_EQ(custom_tables(buttons).size(), 2u);
}

}  // namespace
}  // namespace korvel::db
