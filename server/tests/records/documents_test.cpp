// The kitchen ticket document and the online order item list, byte for byte.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/json_write.hpp"
#include "records/kitchen_ticket.hpp"
#include "records/online_items.hpp"

using namespace korvel::records;

namespace {

// Shaped like the database layer's order line and kitchen ticket.
struct Line {
    // The tests fill these fields by position, so their order matters. Some names differ from the
    // database record used at the end of the file: order_item_id, unit_price and line_total here
    // are id, unit_price_display and line_total_display there, and kitchen_ticket_json takes both
    // shapes.
    std::int64_t order_item_id = 0, menu_item_id = 0;
    std::string name, options_text, item_note, station, category;
    std::int64_t quantity = 0, unit_price_cents = 0;
    std::string unit_price, line_total;
    bool is_comp = false;
    std::int64_t paid_qty = 0;
};
struct Ticket {
    std::int64_t order_id = 0;
    std::string table_name, server_name, note, updated_at;
    std::vector<Line> items;
};

TEST(KitchenTicketDocument, KeysSortedCompactAndEscaped) {
    // Two pieces at 12.50 with a line total of 0.00: the writer copies the price texts it is given
    // and does not work them out from quantity and cents.
    Line comp{7, 3, "Çay \"demli\"", "", "şekersiz\n", "Kitchen", "", 2, 1250, "12.50", "0.00",
              true, 0};
    Ticket t{42, "Bahçe 1", "Ayşe", "tab\there\x01", "2026-01-05T09:30:00+00:00", {comp}};
    // A ticket without items still gets every key, with `items` as an empty array and the negative
    // id written as it is.
    Ticket empty{-1, "", "", "", "", {}};
    std::string got = dump_compact(kitchen_ticket_json(std::vector<Ticket>{t, empty}));
    EXPECT_EQ(got,
              "[{\"items\":[{\"category\":\"\",\"is_comp\":true,\"item_note\":\"şekersiz\\n\","
              "\"line_total\":\"0.00\",\"menu_item_id\":3,\"name\":\"Çay \\\"demli\\\"\","
              "\"options_text\":\"\",\"order_item_id\":7,\"paid_qty\":0,\"quantity\":2,"
              "\"station\":\"Kitchen\",\"unit_price\":\"12.50\",\"unit_price_cents\":1250}],"
              "\"note\":\"tab\\there\\u0001\",\"order_id\":42,\"server_name\":\"Ayşe\","
              "\"table_name\":\"Bahçe 1\",\"updated_at\":\"2026-01-05T09:30:00+00:00\"},"
              "{\"items\":[],\"note\":\"\",\"order_id\":-1,\"server_name\":\"\",\"table_name\":\"\","
              "\"updated_at\":\"\"}]");
    // An empty list has to give an array; a default nlohmann::json value would be written as null.
    EXPECT_EQ(dump_compact(kitchen_ticket_json(std::vector<Ticket>{})), "[]");
    // `tickets` is listed first but `ok` is written first, because the sorting applies to the
    // outer object too.
    nlohmann::json answer = {{"tickets", kitchen_ticket_json(std::vector<Ticket>{})}, {"ok", true}};
    EXPECT_EQ(dump_compact(answer), "{\"ok\":true,\"tickets\":[]}");
}

TEST(OnlineOrderItems, WritesDeclarationOrderAndEscapes) {
    std::vector<OnlineOrderItem> items{
        {"Lahmacun \"acılı\" \\ ğüşıöç", "Ekstra: limon", "Grill", 2, 9000, "180.00"},
        {"a\b\f\n\r\t\x1f/\x7f", "", "Kitchen", -1, 0, "0.00"}};
    // Unlike the kitchen ticket, the keys follow the order name, options_text, station, quantity,
    // unit_price_cents, line_total. The array form of an item accepted below uses the same order,
    // so moving a field changes both.
    EXPECT_EQ(online_order_items_json(items),
              "[{\"name\":\"Lahmacun \\\"acılı\\\" \\\\ ğüşıöç\",\"options_text\":\"Ekstra: limon\","
              "\"station\":\"Grill\",\"quantity\":2,\"unit_price_cents\":9000,"
              "\"line_total\":\"180.00\"},"
              "{\"name\":\"a\\b\\f\\n\\r\\t\\u001f/\x7f\",\"options_text\":\"\","
              "\"station\":\"Kitchen\",\"quantity\":-1,\"unit_price_cents\":0,"
              "\"line_total\":\"0.00\"}]");
    EXPECT_EQ(online_order_items_json({}), "[]");

    // Read back, the name has lost its controls and line breaks, as every text read in does.
    auto back = parse_online_order_items(online_order_items_json(items));
    ASSERT_TRUE(back) << back.error.text();
    auto taken_in = items;
    // The name has seven control characters; three of them leave a space and the others vanish,
    // while the slash stays. Every other field comes back unchanged.
    taken_in[1].name = "a   /";
    EXPECT_EQ(*back, taken_in);
}

TEST(OnlineOrderItems, ReadsLeniencesTheStoredTextAllows) {
    // A missing station reads as "Kitchen", and unknown keys are skipped however deep their values
    // go. An item may also be an array of its six values in writing order. Numbers may use the
    // full 64-bit range, and line_total is plain text, so "x" passes.
    struct Case {
        const char* text;
        std::size_t count;
        const char* station;  // of the first item
    } cases[] = {
        {"[]", 0, ""},
        {" \t\r\n[ \n ] \n", 0, ""},
        {R"([{"name":"Su","options_text":"","quantity":1,"unit_price_cents":500,"line_total":"5.00"}])",
         1, "Kitchen"},
        {R"([{"extra":{"deep":[1,2.5,null,"x"]},"name":"Su","options_text":"","station":"Bar",)"
         R"("quantity":1,"unit_price_cents":500,"line_total":"5.00"}])",
         1, "Bar"},
        {R"([["Su","","Bar",1,500,"5.00"]])", 1, "Bar"},
        {R"([{"name":"Su","options_text":"","quantity":-9223372036854775808,)"
         R"("unit_price_cents":9223372036854775807,"line_total":"x"}])",
         1, "Kitchen"},
    };
    for (const auto& c : cases) {
        auto r = parse_online_order_items(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error.text();
        // Stops the test on a wrong size, so front() below is not called on an empty list.
        ASSERT_EQ(r->size(), c.count) << c.text;
        if (c.count) {
            EXPECT_EQ(r->front().station, c.station) << c.text;
        }
    }
}

TEST(OnlineOrderItems, AnyFaultRefusesTheWholeList) {
    // This text is 87 characters long. After the opening bracket it fills columns 2 to 88, which
    // gives the columns expected below: in "[" + good + "] x" the bracket is at 89, the blank at
    // 90 and the x at 91.
    const std::string good =
        R"({"name":"Su","options_text":"","quantity":1,"unit_price_cents":500,"line_total":"5.00"})";
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {"null", "invalid type: null, expected a sequence at line 1 column 4"},
        {"[" + good + "] x", "trailing characters at line 1 column 91"},
        {"[" + good + ",null]", "invalid type: null, expected struct OnlineOrderItem at line 1 column 93"},
        {R"([{"name":"Su","options_text":"","quantity":2.0,"unit_price_cents":500,"line_total":"5.00"}])",
         "invalid type: floating point `2.0`, expected i64 at line 1 column 46"},
        {R"([{"name":"Su","options_text":"","quantity":"2","unit_price_cents":500,"line_total":"5.00"}])",
         "invalid type: string \"2\", expected i64 at line 1 column 46"},
        {R"([{"name":"Su","options_text":"","quantity":null,"unit_price_cents":500,"line_total":"5.00"}])",
         "invalid type: null, expected i64 at line 1 column 47"},
        {R"([{"name":"Su","options_text":"","quantity":1,"unit_price":500,"line_total":"5.00"}])",
         "missing field `unit_price_cents` at line 1 column 82"},
        {R"([{"name":"Su","name":"Su"}])", "duplicate field `name` at line 1 column 20"},
        {R"([{"name":"Su","options_text":"","station":null,"quantity":1,"unit_price_cents":5,"line_total":""}])",
         "invalid type: null, expected a string at line 1 column 46"},
        {R"([{"name":"Su","options_text":"","quantity":1e3,"unit_price_cents":500,"line_total":"5.00"}])",
         "invalid type: floating point `1000.0`, expected i64 at line 1 column 46"},
        {R"([{"name":"Su","options_text":"","quantity":9223372036854775808,"unit_price_cents":5,"line_total":""}])",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 62"},
        {"[" + good + ",]", "trailing comma at line 1 column 90"},
        {"[\n" + good + ",\n[\"Su\",\"\",\"Bar\",1,500]]",
         "invalid length 5, expected struct OnlineOrderItem with 6 elements at line 3 column 21"},
    };
    for (const auto& c : cases) {
        auto r = parse_online_order_items(c.text);
        EXPECT_FALSE(r) << c.text;
        // The whole message is compared, so a change in wording or in how positions are counted
        // fails here as well.
        EXPECT_EQ(r.error.text(), c.message) << c.text;
    }
}

}  // namespace

#include "db/kitchen.hpp"

namespace {

TEST(KitchenTicketDocument, TakesTheDatabaseRecords) {
    // Only some fields are set; the rest show what the record's own defaults turn into: empty
    // texts, is_comp false and paid_qty 0.
    korvel::db::OrderLine l;
    l.id = 5;
    l.menu_item_id = 9;
    l.name = "Su";
    l.quantity = 1;
    l.unit_price_cents = 500;
    l.station = "Bar";
    l.unit_price_display = "5.00";
    l.line_total_display = "5.00";
    korvel::db::KitchenTicket t;
    t.order_id = 3;
    t.items = {l};
    std::string got = dump_compact(kitchen_ticket_json(std::vector<korvel::db::KitchenTicket>{t}));
    // The record's id appears as order_item_id, and the two display texts appear as unit_price and
    // line_total.
    EXPECT_EQ(got,
              "[{\"items\":[{\"category\":\"\",\"is_comp\":false,\"item_note\":\"\",\"line_total\":"
              "\"5.00\",\"menu_item_id\":9,\"name\":\"Su\",\"options_text\":\"\",\"order_item_id\":5,"
              "\"paid_qty\":0,\"quantity\":1,\"station\":\"Bar\",\"unit_price\":\"5.00\","
              "\"unit_price_cents\":500}],\"note\":\"\",\"order_id\":3,\"server_name\":\"\","
              "\"table_name\":\"\",\"updated_at\":\"\"}]");
}

}  // namespace
