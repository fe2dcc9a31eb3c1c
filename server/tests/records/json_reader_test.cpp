// The JSON record reader: what it accepts, and the exact refusal texts and positions.

#include <string>

#include <gtest/gtest.h>

#include "records/requests.hpp"

using namespace korvel::records;

namespace {

// Feeds JSON texts to the record readers and checks either the filled record or the exact refusal,
// down to its line and column. read_json_body and extract_transfer_order_req put `Json deserialize
// error: ` before the text and expose it as a member, while parse_json gives the bare text through
// a text() call. Cases sit in small tables that a loop walks, and a failed ASSERT ends the whole
// test, so the rows after it are not run. Columns count bytes from 1, and a newline starts the
// next line at column 0.
TEST(TransferOrderReq, AcceptsObjectAndArrayForms) {
    // An array body fills the fields by position, target_table_id first and order_item_ids second,
    // so `[4,[7]]` gives target 4 and a list of one. has_list tells an empty list from none: `[]`
    // yields a list of size 0, while an absent key and null both yield no list.
    struct Case {
        // Unknown keys are skipped with whatever they hold, as the nested `x` shows, and the two
        // known keys may come in either order.
        const char* body;
        std::int64_t target;
        bool has_list;
        std::size_t list_size;
    } cases[] = {
        {R"({"target_table_id": 4})", 4, false, 0},
        {R"({"target_table_id": 4, "order_item_ids": null})", 4, false, 0},
        {R"({"order_item_ids": [], "target_table_id": -9223372036854775808})", INT64_MIN, true, 0},
        {R"( {"x":{"y":[1,{"z":null}]},"target_table_id":9223372036854775807,"order_item_ids":[1, 2]} )",
         INT64_MAX, true, 2},
        {"[4, null]", 4, false, 0},
        {"[4,[7]]", 4, true, 1},
        {"\n\t{\r\n\"target_table_id\" : 4 }\n", 4, false, 0},
    };
    for (const auto& c : cases) {
        auto r = read_json_body<TransferOrderReq>(c.body);
        ASSERT_TRUE(r) << c.body << ": " << r.error.text;
        EXPECT_EQ(r->target_table_id, c.target) << c.body;
        // An ASSERT, since the size check below dereferences the optional list and must not run
        // when it is missing.
        ASSERT_EQ(r->order_item_ids.has_value(), c.has_list) << c.body;
        if (c.has_list) {
            EXPECT_EQ(r->order_item_ids->size(), c.list_size) << c.body;
        }
    }
}

// For a wrong type the column is the last byte read. A scalar is read first, so
// `{"target_table_id": "4"}` is refused at 23, the closing quote, but a list is refused before its
// bracket, so `[1]` after a 19-byte start gives 19. A repeated key is refused before its value is
// looked at.
TEST(TransferOrderReq, RefusalTexts) {
    // Integers that fit neither signed nor unsigned 64 bits turn into floating point, which
    // changes the refusal. 9223372036854775808 is one above the i64 maximum but fits unsigned, so
    // it is an `invalid value`; 18446744073709551616 is 2^64 and -9223372036854775809 is below the
    // i64 minimum, so both are an `invalid type`, as is `-0`.
    struct Case {
        // A std::string because the nesting case is put together at run time. Its `{"a":` takes 5
        // bytes and one level, so the 127th bracket stands at column 5 + 127 = 132 and would open
        // level 128, where the reader gives up.
        std::string body;
        const char* text;
    } cases[] = {
        {R"({"order_item_ids": [1, 2]})", "missing field `target_table_id` at line 1 column 26"},
        {"{}", "missing field `target_table_id` at line 1 column 2"},
        {"[4]", "invalid length 1, expected struct TransferOrderReq with 2 elements at line 1 column 3"},
        {"[]", "invalid length 0, expected struct TransferOrderReq with 2 elements at line 1 column 2"},
        {"[4,null,5]", "trailing characters at line 1 column 9"},
        {R"({"target_table_id": "4"})", "invalid type: string \"4\", expected i64 at line 1 column 23"},
        {R"({"target_table_id":1,"target_table_id":2})", "duplicate field `target_table_id` at line 1 column 38"},
        {R"({"target_table_id":1, "target_table_id" : 2})", "duplicate field `target_table_id` at line 1 column 40"},
        {R"({"target_table_id":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 22"},
        {R"({"target_table_id":-0})", "invalid type: floating point `-0.0`, expected i64 at line 1 column 21"},
        {R"({"target_table_id":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 39"},
        {R"({"target_table_id":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 38"},
        {R"({"target_table_id":-9223372036854775809})",
         "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 39"},
        {R"({"target_table_id":true})", "invalid type: boolean `true`, expected i64 at line 1 column 23"},
        {R"({"target_table_id":null})", "invalid type: null, expected i64 at line 1 column 23"},
        {R"({"target_table_id":[1]})", "invalid type: sequence, expected i64 at line 1 column 19"},
        {R"({"target_table_id":1,"order_item_ids":[1,"2"]})",
         "invalid type: string \"2\", expected i64 at line 1 column 44"},
        {R"({"target_table_id":1,"order_item_ids":5})",
         "invalid type: integer `5`, expected a sequence at line 1 column 39"},
        {"5", "invalid type: integer `5`, expected struct TransferOrderReq at line 1 column 1"},
        {"\"a\\\"b\"", "invalid type: string \"a\\\"b\", expected struct TransferOrderReq at line 1 column 6"},
        {"null", "invalid type: null, expected struct TransferOrderReq at line 1 column 4"},
        // Syntax.
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"target_table_id" 4})", "expected `:` at line 1 column 20"},
        {R"({"target_table_id":4,})", "trailing comma at line 1 column 22"},
        {R"({"target_table_id":4 "x":1})", "expected `,` or `}` at line 1 column 22"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {R"({"target_table_id":tru})", "expected ident at line 1 column 23"},
        {R"({"target_table_id":01})", "invalid number at line 1 column 21"},
        {R"({"target_table_id":1.})", "invalid number at line 1 column 22"},
        {R"({"target_table_id":1e})", "invalid number at line 1 column 22"},
        {R"({"target_table_id":1e999})", "number out of range at line 1 column 24"},
        {R"({"target_table_id":4}x)", "trailing characters at line 1 column 22"},
        {R"({"target_table_id":4} {})", "trailing characters at line 1 column 23"},
        {"{\n  \"target_table_id\": \"4\"\n}", "invalid type: string \"4\", expected i64 at line 2 column 24"},
        {"{\n\"note\":\"\\q\"}", "invalid escape at line 2 column 10"},
        {"{\"note\":\"x", "EOF while parsing a string at line 1 column 10"},
        {"{\"note\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"{\"note\":\"\\u12\"}", "invalid escape at line 1 column 14"},
        {"{\"note\":[1,]}", "expected value at line 1 column 12"},
        {"{\"note\":{\"a\":1,}}", "key must be a string at line 1 column 16"},
        {"{\"target_table_id\":\"\xC3\x28\"}", "invalid unicode code point at line 1 column 23"},
        {"{\"a\":" + std::string(127, '[') + std::string(127, ']') + ",\"target_table_id\":1}",
         "recursion limit exceeded at line 1 column 132"},
    };
    // Two rules in the table are easy to miss. The array form needs both elements although an
    // object may leave out order_item_ids, so `[4]` is an invalid length. Skipping an unknown key
    // does not skip its syntax, so the bad escape under `note` is still refused.
    for (const auto& c : cases) {
        auto r = extract_transfer_order_req(c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error.status, 400) << c.body;
        // Both the prefix and c.text are plain character pointers, which `+` cannot join, hence
        // the std::string around the first.
        EXPECT_EQ(r.error.text, std::string("Json deserialize error: ") + c.text) << c.body;
    }
}

TEST(JsonReader, TextFieldsRefuseBrokenEscapes) {
    struct Case {
        const char* body;
        const char* text;
    } cases[] = {
        {R"({"reserved_note":"\ud800"})", "unexpected end of hex escape at line 1 column 25"},
        {R"({"reserved_note":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 30"},
        {R"({"reserved_note":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 24"},
        {R"({"reserved_note":null})", "invalid type: null, expected a string at line 1 column 21"},
        {R"({"reserved_note":5})", "invalid type: integer `5`, expected a string at line 1 column 18"},
    };
    for (const auto& c : cases) {
        auto r = parse_json<ReserveTableReq>(c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error.text(), c.text) << c.body;
    }
}

TEST(JsonReader, DecodesEscapesAndKeepsUnicode) {
    auto r = parse_json<ReserveTableReq>(
        R"({"reserved_note":"\"Ayşe\" \\ \/ \b\f\n\r\t \u00e7\u011F \ud83d\ude00 ü"})");
    ASSERT_TRUE(r) << r.error.text();
    // A note keeps its lines and tabs; the other controls are dropped as the text comes in.
    EXPECT_EQ(r->reserved_note, "\"Ayşe\" \\ / \n\r\t çğ \xF0\x9F\x98\x80 ü");
    // Escaped key names match like plain ones.
    auto k = parse_json<ReserveTableReq>(R"({"reserved\u005fnote":"x"})");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->reserved_note, "x");
}

TEST(JsonReader, DefaultsAndOptionalsFollowTheDeclaration) {
    // Only ticket_type is given, so the values checked next are the record's own defaults. A
    // default stands in for an absent key only: null for target_printer is refused further down.
    auto r = parse_json<ReceiptRoutingRule>(R"({"ticket_type":"kitchen"})");
    ASSERT_TRUE(r) << r.error.text();
    EXPECT_EQ(r->target_printer, "");
    EXPECT_EQ(r->layout_style, "table");
    EXPECT_TRUE(r->split_by_category);
    EXPECT_TRUE(r->print_other_items);
    EXPECT_TRUE(r->category_matrix.empty());

    auto m = parse_json<ReceiptRoutingRule>(
        R"({"ticket_type":"kitchen","category_matrix":{"Tatlı::3":false,"Sıcak::1":true}})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->category_matrix.size(), 2u);
    // at() throws on a missing key, whereas `[]` on a standard map would insert false and let a
    // lost entry pass.
    EXPECT_FALSE(m->category_matrix.at("Tatlı::3"));

    // Inside the map the wrong value itself is read before the refusal, so `1` is reported at its
    // column 43. A list in place of the map is refused at 37, the colon before it.
    struct Case {
        const char* body;
        const char* text;
    } refused[] = {
        {R"({"ticket_type":"k","target_printer":null})", "invalid type: null, expected a string at line 1 column 40"},
        {R"({"ticket_type":"k","split_by_category":"true"})",
         "invalid type: string \"true\", expected a boolean at line 1 column 45"},
        {R"({"ticket_type":"k","category_matrix":{"a":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 43"},
        {R"({"ticket_type":"k","category_matrix":[]})", "invalid type: sequence, expected a map at line 1 column 37"},
    };
    for (const auto& c : refused) {
        auto f = parse_json<ReceiptRoutingRule>(c.body);
        ASSERT_FALSE(f) << c.body;
        EXPECT_EQ(f.error.text(), c.text) << c.body;
    }
}

TEST(JsonReader, RecordsWriteBackInDeclarationOrder) {
    // Fields left unset are written as null and not left out, so the expected text lists all eight
    // keys.
    UpdateOrderItemReq u;
    u.menu_item_id = 3;
    u.option_ids = std::vector<std::int64_t>{1, 2};
    u.item_note = "az \"acı\"";
    EXPECT_EQ(to_json(u),
              "{\"order_item_id\":null,\"menu_item_id\":3,\"delta\":null,\"quantity\":null,"
              "\"option_ids\":[1,2],\"item_note\":\"az \\\"acı\\\"\",\"server_name\":null,"
              "\"is_comp\":null}");
    // Reading the text back shows that the writer's nulls are accepted for optional fields and
    // become empty again, as quantity does.
    auto back = parse_json<UpdateOrderItemReq>(to_json(u));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->item_note, u.item_note);
    EXPECT_EQ(back->option_ids, u.option_ids);
    EXPECT_FALSE(back->quantity);
}

}  // namespace

namespace {

TEST(JsonReader, GenericValuesCheckOnlyTheSyntax) {
    // With no declared fields there is no duplicate check: the second `a` wins and gives 2, where
    // a record would refuse the repeated key.
    auto v = parse_json<nlohmann::json>(R"( {"b":[1,2.5,"ş",null,true],"a":{"a":1,"a":2}} )");
    ASSERT_TRUE(v) << v.error.text();
    EXPECT_EQ((*v)["b"][2], "ş");
    EXPECT_EQ((*v)["a"]["a"], 2);
    // A byte that is not UTF-8 is placed differently here than in a record. The bad byte is at
    // column 7 and its closing quote at 8, yet the refusal names column 9, the last of the text; a
    // record field is refused at the closing quote.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":\"\xFF\"}", "invalid unicode code point at line 1 column 9"},
        {"1 2", "trailing characters at line 1 column 3"},
    };
    for (const auto& c : cases) {
        auto r = parse_json<nlohmann::json>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error.text(), c.error) << c.text;
    }
}

}  // namespace
