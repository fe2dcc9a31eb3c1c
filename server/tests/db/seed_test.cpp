// First-run sample data on reopen: each block only while its table is empty.

#include <gtest/gtest.h>

#include <string>

#include "db/db.hpp"
#include "db_core_fixture.hpp"

namespace korvel::db {
namespace {

using testing::count;
using testing::TempDir;

// Each case gets its own file: the first open seeds it, the inner block deletes the option groups
// and applies the change, and the second open seeds again. The case with 0 groups also expects 0
// options, so deleting the groups must take their options along.
TEST(Seed, OptionGroupsFollowTheSampleItemsThatStillExist) {
    struct Case {
        const char* change;
        std::int64_t groups, options;
    };
    // The empty change gives the full set, 5 groups and 12 options. Hiding or deleting the pizza
    // costs 2 groups and 4 options, renaming the burger costs the other 3 and 8, so a renamed item
    // counts as gone.
    const Case cases[] = {
        {"UPDATE menu_items SET active = 0 WHERE name = 'Margherita Pizza'", 3, 8},
        {"DELETE FROM order_items; DELETE FROM menu_items WHERE name = 'Margherita Pizza'", 3, 8},
        {"UPDATE menu_items SET name = 'Burger' WHERE name = 'Classic Burger'", 2, 4},
        {"UPDATE menu_items SET active = 0", 0, 0},
        {"", 5, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        TempDir dir;
        const std::string path = dir.file("s.db");
        {
            Db db = open_database(path);
            // Declared after db, so the lock is released before the database closes at the end of
            // the block.
            ConnLock lk = lock_conn(db);
            lk->exec("DELETE FROM menu_option_groups");
            lk->exec(c.change);
        }
        Db db = open_database(path);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM menu_option_groups"), c.groups);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM menu_option_items"), c.options);
        // Untouched blocks add nothing on reopen.
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM tables_rooms"), 9);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM payment_methods"), 9);
    }
}

TEST(Seed, EmptiedTablesAreRefilled) {
    TempDir dir;
    const std::string path = dir.file("s.db");
    {
        Db db = open_database(path);
        lock_conn(db)->exec(
            "DELETE FROM tables_rooms; DELETE FROM menu_items; DELETE FROM payment_methods");
    }
    Db db = open_database(path);
    // The refilled rows take ids 10 to 18 instead of reusing the deleted 1 to 9.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM tables_rooms WHERE id BETWEEN 10 AND 18"), 9);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM menu_items"), 9);
    // One of the 9 sample payment methods starts inactive, hence 8 here against the unfiltered 9
    // above.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM payment_methods WHERE active = 1"), 8);
}

}  // namespace
}  // namespace korvel::db
