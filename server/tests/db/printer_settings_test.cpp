/*
 * Checks how printer settings and receipt routing rules are read back from a database. The tests
 * write rows with plain SQL and then load them through the functions under test, so column
 * defaults and wrongly typed values are covered too. Failures come in grades: an absent rule gives
 * no value, a broken category matrix gives an empty map, and a missing settings row or an
 * unreadable flag throws DbError.
 */
#include "db/printer_settings.hpp"

#include <gtest/gtest.h>

#include "memdb.hpp"

using namespace korvel;
using namespace korvel::db;
using testdb::exec;
using testdb::fresh_db;

namespace {

TEST(PrinterSettings, FreshDatabaseDefaultsAndMissingRow) {
    Db db = fresh_db();
    auto s = load_printer_settings(db);
    EXPECT_EQ(s.receipt_printer_name, "Default System Printer");
    EXPECT_EQ(s.paper_width, "80mm");
    EXPECT_EQ(s.kitchen_printer_ip, "");
    EXPECT_FALSE(s.auto_print);
    EXPECT_TRUE(s.auto_print_kitchen);
    EXPECT_TRUE(s.auto_print_online);

    exec(db, "DELETE FROM printer_settings");
    // The DELETE above goes straight to the table, so the cache has to be dropped for the next
    // load to look at the table again.
    invalidate_printer_cache(db);
    try {
        load_printer_settings(db);
        FAIL() << "expected the no-row error";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.is_no_row());
    }
}

TEST(RoutingRules, LookupIsExactAndAbsenceIsNoError) {
    Db db = fresh_db();
    exec(db,
         "INSERT INTO receipt_routing_rules (ticket_type, target_printer, layout_style, "
         "split_by_category, print_other_items, category_matrix_json) "
         "VALUES ('payment', 'Office Printer', 'classic', 0, 2, '{\"Drinks::3\":false}')");
    auto r = load_routing_rule(db, "payment");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ticket_type, "payment");
    EXPECT_EQ(r->target_printer, "Office Printer");
    EXPECT_EQ(r->layout_style, "classic");
    EXPECT_FALSE(r->split_by_category);
    EXPECT_TRUE(r->print_other_items);
    EXPECT_EQ(r->category_matrix, (std::map<std::string, bool>{{"Drinks::3", false}}));
    EXPECT_FALSE(load_routing_rule(db, "Payment"));
    EXPECT_FALSE(load_routing_rule(db, "kitchen"));
}

// A text that cannot be used yields an empty map and no error, so a caller cannot tell "{}" from
// "not json" by the result.
TEST(RoutingRules, CategoryMatrixShapes) {
    using M = std::map<std::string, bool>;
    struct Case {
        const char* text;
        M want;
    } cases[] = {
        {"{}", {}},
        {" { \"Mains::1\" : true , \"Drinks::2\":false } ", {{"Mains::1", true}, {"Drinks::2", false}}},
        {"{\"Mains::1\":true,\"Drinks::2\":1}", {}},  // one non-boolean spoils the whole map
        {"null", {}},
        {"{\"a::1\":null}", {}},
        {"{\"a::1\":\"false\"}", {}},
        {"[true]", {}},
        {"{\"a::1\":true} x", {}},
        {"not json", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_category_matrix(c.text), c.want);
    }
}

TEST(RoutingRules, BadMatrixStillReturnsTheRuleButBadFlagFailsIt) {
    Db db = fresh_db();
    exec(db,
         "INSERT INTO receipt_routing_rules (ticket_type, target_printer, category_matrix_json) "
         "VALUES ('kitchen', '10.0.0.9', 'null')");
    auto r = load_routing_rule(db, "kitchen");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->category_matrix.empty());
    EXPECT_EQ(r->target_printer, "10.0.0.9");
    EXPECT_TRUE(r->split_by_category);  // column default

    // The text 'x' cannot be turned into a number, so SQLite stores it as text and the flag cannot
    // be read as an integer.
    exec(db, "INSERT INTO receipt_routing_rules (ticket_type, split_by_category) VALUES ('online', 'x')");
    EXPECT_THROW(load_routing_rule(db, "online"), DbError);

    auto conn = lock_conn(db);
    auto st = conn->prepare(
        "SELECT ticket_type, target_printer, layout_style, split_by_category, print_other_items, "
        "category_matrix_json FROM receipt_routing_rules ORDER BY ticket_type");
    // Sorted by type, the good 'kitchen' row comes before the bad 'online' one, so the mapper
    // throws even after a readable row and hands back no partial list.
    EXPECT_THROW(map_routing_rule_rows(st), DbError);
    conn->exec("DELETE FROM receipt_routing_rules WHERE ticket_type = 'online'");
    auto st2 = conn->prepare(
        "SELECT ticket_type, target_printer, layout_style, split_by_category, print_other_items, "
        "category_matrix_json FROM receipt_routing_rules");
    auto rules = map_routing_rule_rows(st2);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].ticket_type, "kitchen");
}

}  // namespace
