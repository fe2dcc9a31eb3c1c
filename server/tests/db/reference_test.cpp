/*
 * Checks the lookups of staff, printers, payment methods and kitchen stations against a fresh
 * database that already holds seeded rows. The expected sizes and positions therefore count the
 * seed as well as the rows a test inserts. The lookups treat bad data differently, and the tests
 * fix which does what: the staff and printer lists throw on one unreadable row, the station list
 * leaves such a row out, and the permission lookup by name turns errors into absence.
 */
#include "db/reference.hpp"

#include <gtest/gtest.h>

#include "memdb.hpp"

using namespace korvel;
using namespace korvel::db;
using testdb::exec;
using testdb::fresh_db;

namespace {

TEST(ReferenceStaff, ActiveStaffCarriesHasPinAndRights) {
    Db db = fresh_db();
    // With the seeded manager there are four rows. 'Gone' is inactive, which leaves the three
    // expected, in the order they were inserted.
    exec(db,
         "INSERT INTO staff_members (name, role, pin, active, can_pos, can_online, can_kds, "
         "can_reports, can_settings) VALUES "
         "('Ayşe', 'Waiter', ' ', 1, 1, 0, 2, 0, 0),"
         "('Gone', 'Waiter', '1234', 0, 1, 1, 1, 1, 1),"
         "('Mert', 'Kitchen', '4321', 1, 0, 0, 1, 0, 0)");
    auto staff = list_active_staff(db);
    ASSERT_EQ(staff.size(), 3u);
    EXPECT_EQ(staff[0].name, "Yönetici");  // the seeded manager, no PIN
    EXPECT_FALSE(staff[0].has_pin);
    EXPECT_TRUE(staff[0].can_settings);
    EXPECT_EQ(staff[1].name, "Ayşe");
    EXPECT_TRUE(staff[1].has_pin);  // a single blank is a PIN
    EXPECT_TRUE(staff[1].can_kds);  // 2 reads as true
    EXPECT_FALSE(staff[1].can_online);
    EXPECT_EQ(staff[2].name, "Mert");
    EXPECT_EQ(staff[2].role, "Kitchen");
    EXPECT_TRUE(staff[2].has_pin);
    EXPECT_LT(staff[1].id, staff[2].id);
}

TEST(ReferenceStaff, UnreadableRowFailsTheList) {
    Db db = fresh_db();
    exec(db, "INSERT INTO staff_members (name, can_pos) VALUES ('Bad', 'yes')");
    // The seeded manager is still readable here, so the throw shows that one bad row fails the
    // whole list instead of being skipped.
    EXPECT_THROW(list_active_staff(db), DbError);
}

TEST(ReferenceStaff, EmptyTableGivesEmptyListAndNoRights) {
    Db db = fresh_db();
    exec(db, "DELETE FROM staff_members");
    EXPECT_TRUE(list_active_staff(db).empty());
    EXPECT_FALSE(staff_permissions_by_name(db, "Yönetici"));
}

TEST(ReferenceStaff, PermissionsByName) {
    Db db = fresh_db();
    // The two 'Ali' rows differ in role and rights, so the result shows which of them was picked.
    exec(db,
         "INSERT INTO staff_members (name, role, active, can_pos, can_online, can_kds, "
         "can_reports, can_settings) VALUES "
         "('Ali', 'Cashier', 1, 1, 0, 0, 1, 0),"
         "('Ali', 'Kitchen', 1, 0, 0, 1, 0, 0),"
         "('Off', 'Manager', 0, 1, 1, 1, 1, 1),"
         "('Tail ', 'Manager', 1, 1, 1, 1, 1, 1)");
    struct Case {
        const char* lookup;
        const char* role;  // nullptr: absent
    } cases[] = {
        {"  Ali \t", "Cashier"},  // trimmed argument, lower id of two namesakes
        {"ali", nullptr},         // case counts
        {"Off", nullptr},         // inactive
        {"Tail ", nullptr},       // a stored trailing blank can never be found
        {"\u00a0Yönetici\u3000", "Manager"},  // Unicode white space is trimmed
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lookup);
        auto p = staff_permissions_by_name(db, c.lookup);
        if (!c.role) {
            EXPECT_FALSE(p);
            continue;
        }
        ASSERT_TRUE(p);
        EXPECT_EQ(p->role, c.role);
    }
    auto ali = staff_permissions_by_name(db, "Ali");
    ASSERT_TRUE(ali);
    EXPECT_TRUE(ali->can_pos);
    EXPECT_FALSE(ali->can_kds);
    EXPECT_TRUE(ali->can_reports);
}

// The broken row and the dropped table both make list_active_staff or a plain query fail, but this
// lookup answers with no value, so its caller sees no rights rather than an exception.
TEST(ReferenceStaff, PermissionsErrorsReadAsAbsence) {
    Db db = fresh_db();
    exec(db, "INSERT INTO staff_members (name, can_pos) VALUES ('Bad', 'yes')");
    EXPECT_FALSE(staff_permissions_by_name(db, "Bad"));
    exec(db, "DROP TABLE staff_members");
    EXPECT_FALSE(staff_permissions_by_name(db, "Yönetici"));
}

TEST(ReferencePrinters, ListAndActiveNamesByExactRole) {
    Db db = fresh_db();
    // Of the four kitchen-like rows only two may match 'Kitchen': one is inactive and one has a
    // trailing blank in its role. The full list still shows all five.
    exec(db,
         "INSERT INTO printers (name, role, paper_width, active) VALUES "
         "('192.168.1.50:9100', 'Kitchen', '80mm', 1),"
         "('tcp://192.168.1.51', 'Kitchen', '58mm', 0),"
         "('Office Printer', 'Receipt', '80mm', 1),"
         "('10.0.0.9', 'Kitchen ', '80mm', 1),"
         "('10.0.0.10', 'Kitchen', '80mm', 1)");
    auto all = list_printers(db);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[1].name, "tcp://192.168.1.51");
    EXPECT_FALSE(all[1].active);
    EXPECT_EQ(all[1].paper_width, "58mm");
    EXPECT_EQ(active_printer_names_by_role(db, "Kitchen"),
              (std::vector<std::string>{"192.168.1.50:9100", "10.0.0.10"}));
    EXPECT_TRUE(active_printer_names_by_role(db, "kitchen").empty());
    EXPECT_EQ(active_printer_names_by_role(db, "Receipt"),
              (std::vector<std::string>{"Office Printer"}));

    // The text 'on' is not a number, so the active flag of this row cannot be read and the list
    // throws.
    exec(db, "INSERT INTO printers (name, active) VALUES ('Broken', 'on')");
    EXPECT_THROW(list_printers(db), DbError);
}

TEST(ReferencePaymentMethods, IncludesInactiveOpenAccount) {
    Db db = fresh_db();
    auto methods = list_payment_methods(db);
    // The list is not filtered by the active flag: the last of the nine seeded methods is inactive
    // and is still returned.
    ASSERT_EQ(methods.size(), 9u);
    EXPECT_EQ(methods.front().name, "Cash");
    EXPECT_TRUE(methods.front().active);
    EXPECT_EQ(methods.back().name, "Açık Hesap");
    EXPECT_FALSE(methods.back().active);
}

TEST(ReferenceStations, UnreadableRowsAreLeftOut) {
    Db db = fresh_db();
    // The first name is a blob, not text, so that row is dropped while 'Grill', inserted after it,
    // still follows the three seeded stations.
    exec(db, "INSERT INTO kitchen_stations (name) VALUES (x'00ff'), ('Grill')");
    auto stations = list_kitchen_stations(db);
    std::vector<std::string> names;
    for (const auto& s : stations) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Kitchen", "Bar", "Pastry", "Grill"}));

    exec(db, "DROP TABLE kitchen_stations");
    // Only single rows are forgiven; a query that cannot run at all still throws.
    EXPECT_THROW(list_kitchen_stations(db), DbError);
}

}  // namespace
