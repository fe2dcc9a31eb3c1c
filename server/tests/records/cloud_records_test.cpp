// The cloud's account answers, the stored branch list and the support ticket list: strict.

#include <string>

#include <gtest/gtest.h>

#include "records/cloud.hpp"

using namespace korvel::records;

namespace {

// Leaves out mode, sync_token and branches, the keys that have defaults. It must end with the
// closing brace, which DecodesWithDefaults cuts off to append another key.
const std::string kBiz =
    R"({"name":"Kahve Dünyası","slug":"kahve","email":"a@b.c","status":"active"})";

TEST(RemoteAuthResp, DecodesWithDefaults) {
    auto none = parse_json<RemoteAuthResp>(R"({"ok":false,"message":"Hatalı şifre"})");
    ASSERT_TRUE(none) << none.error.text();
    EXPECT_FALSE(none->ok);
    EXPECT_EQ(none->message, "Hatalı şifre");
    EXPECT_FALSE(none->business);

    // For `business` itself null means the same as absent; null for a key inside it is refused, as
    // the next test shows.
    auto null_biz = parse_json<RemoteAuthResp>(R"({"ok":true,"message":"","business":null})");
    ASSERT_TRUE(null_biz);
    EXPECT_FALSE(null_biz->business);

    // Unknown keys are skipped in the answer and in the business, and blanks around the document
    // are allowed. The three closing braces end `more`, the business and the answer.
    auto r = parse_json<RemoteAuthResp>(R"( {"extra":[{"x":1}],"ok":true,"message":"ok","business":)" +
                                        kBiz.substr(0, kBiz.size() - 1) + R"(,"more":{"a":null}}} )");
    ASSERT_TRUE(r) << r.error.text();
    ASSERT_TRUE(r->business);
    // These three values come from the defaults, since kBiz does not name the keys.
    EXPECT_EQ(r->business->mode, "live");
    EXPECT_EQ(r->business->sync_token, "");
    EXPECT_TRUE(r->business->branches.empty());
    EXPECT_EQ(r->business->status, "active");

    auto full = parse_json<RemoteAuthResp>(
        R"({"ok":true,"message":"","business":{"name":"N","slug":"s","email":"e","mode":"demo",)"
        R"("status":"active","sync_token":"tok","branches":[{"name":"Şube \"1\"","slug":"s1","x":2}]}})");
    ASSERT_TRUE(full) << full.error.text();
    EXPECT_EQ(full->business->mode, "demo");
    EXPECT_EQ(full->business->sync_token, "tok");
    ASSERT_EQ(full->business->branches.size(), 1u);
    EXPECT_EQ(full->business->branches[0].name, "Şube \"1\"");
}

TEST(RemoteAuthResp, AnyFaultRefusesTheWholeAnswer) {
    // `extra` goes in after the status and brings its own leading comma. The business is complete
    // without it, so a refusal comes from the added text.
    auto biz_with = [](const std::string& extra) {
        return R"({"ok":true,"message":"","business":{"name":"N","slug":"s","email":"e","status":"active")" +
               extra + "}}";
    };
    // Defaults stand in for absent keys only, so null is refused for sync_token, mode and
    // branches. A repeated key is a fault even when both values agree, and one bad branch refuses
    // the whole answer. The business without `extra` lacks its status.
    const std::string cases[] = {
        R"({"ok":true})",
        R"({"ok":"true","message":""})",
        R"({"ok":1,"message":""})",
        R"({"ok":true,"message":null})",
        R"({"ok":true,"ok":true,"message":""})",
        R"({"ok":true,"message":""} x)",
        R"({"ok":true,"message":"","business":{"name":"N","slug":"s","email":"e"}})",
        biz_with(R"(,"sync_token":null)"),
        biz_with(R"(,"mode":null)"),
        biz_with(R"(,"branches":null)"),
        biz_with(R"(,"branches":[{"name":"b"}])"),
        biz_with(R"(,"branches":[{"name":"b","slug":5}])"),
        biz_with(R"(,"slug":"again")"),
        "",
    };
    for (const auto& body : cases) EXPECT_FALSE(parse_json<RemoteAuthResp>(body)) << body;
    // The column is the last letter of the null: 101 characters come before it, and it fills
    // columns 102 to 105.
    EXPECT_EQ(parse_json<RemoteAuthResp>(biz_with(R"(,"sync_token":null)")).error.text(),
              "invalid type: null, expected a string at line 1 column 105");
}

TEST(BranchList, WritesCompactAndReadsBack) {
    std::vector<BranchItem> branches{{"Kadıköy \"Merkez\"", "kadikoy"}, {"Ölçü\\Şişli\n", "sisli"}};
    const std::string text = branches_json(branches);
    EXPECT_EQ(text, R"([{"name":"Kadıköy \"Merkez\"","slug":"kadikoy"},{"name":"Ölçü\\Şişli\n","slug":"sisli"}])");
    auto back = parse_branch_list(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].name, branches[0].name);
    // The writer keeps the newline as an escape and the reader turns it into a space, so this name
    // does not equal branches[1].name.
    EXPECT_EQ((*back)[1].name, "Ölçü\\Şişli ");  // a name read in holds no line break
    EXPECT_EQ((*back)[1].slug, "sisli");
    EXPECT_EQ(branches_json({}), "[]");

    auto empty = parse_branch_list(" [ ] ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Empty text and null are not taken as an empty list; only an array is. Both keys are required
    // in each branch, and nothing may follow the array.
    for (const char* bad : {"", "null", "{}", R"([{"name":"a"}])", R"([{"name":"a","slug":null}])",
                            R"([{"name":"a","slug":"b","slug":"c"}])", "[] []", "[1]"})
        EXPECT_FALSE(parse_branch_list(bad)) << bad;
}

TEST(TicketsResp, StrictTicketsWithTwoDefaults) {
    auto r = parse_json<TicketsResp>(
        R"({"tickets":[{"id":7,"title":"Yazıcı","status":"open","note":"n","created_at":"2026-01-01"}],"x":1})");
    ASSERT_TRUE(r) << r.error.text();
    ASSERT_EQ(r->tickets.size(), 1u);
    EXPECT_EQ(r->tickets[0].id, 7);
    // admin_note and updated_at are the two keys a ticket may leave out; both then read as empty
    // text.
    EXPECT_EQ(r->tickets[0].admin_note, "");
    EXPECT_EQ(r->tickets[0].updated_at, "");

    // A missing list reads as no tickets, while `"tickets":null` is refused below.
    auto none = parse_json<TicketsResp>(R"({"other":[]})");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->tickets.empty());

    // The id has to be written as an integer, so "7" and 7.0 both fail. The second ticket lacks
    // created_at, which has no default, and the last text has a stray bracket after a complete
    // document.
    const char* bad[] = {
        R"({"tickets":[{"id":"7","title":"t","status":"s","note":"n","created_at":"c"}]})",
        R"({"tickets":[{"id":7,"title":"t","status":"s","note":"n"}]})",
        R"({"tickets":[{"id":7,"title":"t","status":"s","note":"n","created_at":"c","admin_note":null}]})",
        R"({"tickets":[{"id":7.0,"title":"t","status":"s","note":"n","created_at":"c"}]})",
        R"({"tickets":null})",
        R"({"tickets":[]} ])",
    };
    for (const char* b : bad) EXPECT_FALSE(parse_json<TicketsResp>(b)) << b;
}

}  // namespace
