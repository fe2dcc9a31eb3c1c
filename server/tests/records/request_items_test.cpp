// List elements of request bodies, and the customer list answer.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/customers.hpp"
#include "records/requests.hpp"

using namespace korvel::records;

namespace {

// Checks how lists of objects inside request bodies are read, and how the customer list is written
// as JSON. The reading tests send whole bodies through read_json_body and look at absent, null,
// empty and wrongly typed members, both of the list and of its elements. The writing test hands
// json_customer_list the small Customer and FakeResponse types defined here, then compares the
// body text and the headers they collected.
TEST(RequestItems, PayOrderItemPayments) {
    auto null_list = read_json_body<PayOrderReq>(R"({"payment_method":"Nakit","item_payments":null})");
    ASSERT_TRUE(null_list);
    EXPECT_FALSE(null_list->item_payments);
    EXPECT_FALSE(null_list->amount);

    // A whole number is accepted for the floating point amount, but not the other way round: qty
    // refuses 1.5 below. The negative qty passes because the reader checks types and not ranges.
    auto r = read_json_body<PayOrderReq>(
        R"({"payment_method":"Kart","amount":12,"item_payments":[{"order_item_id":3,"qty":-2,"x":[]}]})");
    ASSERT_TRUE(r) << r.error.text;
    EXPECT_EQ(*r->amount, 12.0);
    ASSERT_EQ(r->item_payments->size(), 1u);
    EXPECT_EQ((*r->item_payments)[0].qty, -2);

    // A missing member is reported at the closing brace of its own element, column 58 in the first
    // row, and not at the end of the body, column 60.
    struct Case {
        const char* body;
        const char* text;
    } refused[] = {
        {R"({"payment_method":"K","item_payments":[{"order_item_id":3}]})",
         "Json deserialize error: missing field `qty` at line 1 column 58"},
        {R"({"payment_method":"K","item_payments":[{"order_item_id":3,"qty":1.5}]})",
         "Json deserialize error: invalid type: floating point `1.5`, expected i64 at line 1 column 67"},
        {R"({"payment_method":"K","item_payments":[{"order_item_id":3,"qty":"1"}]})",
         "Json deserialize error: invalid type: string \"1\", expected i64 at line 1 column 67"},
        {R"({"payment_method":null})", "Json deserialize error: invalid type: null, expected a string at line 1 column 22"},
        {R"({"amount":"5","payment_method":"K"})",
         "Json deserialize error: invalid type: string \"5\", expected f64 at line 1 column 13"},
    };
    for (const auto& c : refused) {
        auto f = read_json_body<PayOrderReq>(c.body);
        ASSERT_FALSE(f) << c.body;
        EXPECT_EQ(f.error.text, c.text);
    }
}

TEST(RequestItems, SetupWizardZones) {
    // Holds the other required fields and stops right after `"zones":`, so each case adds the list
    // and the final brace, and a refusal can only come from the zones.
    const std::string head =
        R"({"venue_name":"V","concept":"cafe","tax_rate_percent":10,"currency_symbol":"₺",)"
        R"("kds_enabled":true,"cash_register_enabled":false,"custom_section_enabled":false,)"
        R"("happy_hour_enabled":false,"happy_hour_percent":0,"wifi_ssid":"","wifi_password":"",)"
        R"("google_review_url":"","zones":)";
    auto r = read_json_body<SetupWizardReq>(head + R"([{"name":"Bahçe","table_count":0,"seats":-4}]})");
    ASSERT_TRUE(r) << r.error.text;
    // The JSON key is `concept`, a C++20 keyword, so the member carries a trailing underscore.
    EXPECT_EQ(r->concept_, "cafe");
    ASSERT_EQ(r->zones.size(), 1u);
    EXPECT_EQ(r->zones[0].table_count, 0);
    EXPECT_EQ(r->zones[0].seats, -4);

    auto no_seats = read_json_body<SetupWizardReq>(head + R"([{"name":"B","table_count":2}]})");
    ASSERT_FALSE(no_seats);
    // Searches for part of the text, so the column, which moves with the length of head, does not
    // matter.
    EXPECT_NE(no_seats.error.text.find("missing field `seats`"), std::string::npos);
    // zones is required, so null is refused here, while the optional item_payments above takes
    // null as absent.
    auto null_zones = read_json_body<SetupWizardReq>(head + "null}");
    ASSERT_FALSE(null_zones);
    EXPECT_NE(null_zones.error.text.find("invalid type: null, expected a sequence"), std::string::npos);
}

TEST(RequestItems, PublicOrderItems) {
    auto order = [](const std::string& items) {
        return read_json_body<PublicOrderReq>(
            R"({"order_type":"pickup","customer_name":"A","customer_phone":"1","items":)" + items + "}");
    };
    // The first item leaves the optional members out and the second sets them to null; both must
    // read as empty. Two items with the same menu_item_id stay separate, and quantity 0 is
    // accepted at this stage.
    auto bare = order(R"([{"menu_item_id":1,"quantity":2},{"menu_item_id":1,"quantity":0,"option_ids":null,"item_note":null}])");
    ASSERT_TRUE(bare) << bare.error.text;
    ASSERT_EQ(bare->items.size(), 2u);
    for (const auto& it : bare->items) {
        EXPECT_FALSE(it.option_ids);
        EXPECT_FALSE(it.item_note);
    }
    EXPECT_FALSE(bare->delivery_address);

    auto empty_opts = order(R"([{"menu_item_id":1,"quantity":1,"option_ids":[],"extra":{"k":"v"}}])");
    ASSERT_TRUE(empty_opts);
    // The list must be present although it is empty, so an explicit `[]` stays distinct from no
    // list at all.
    ASSERT_TRUE(empty_opts->items[0].option_ids);
    EXPECT_TRUE(empty_opts->items[0].option_ids->empty());

    EXPECT_FALSE(order(R"([{"menu_item_id":1,"quantity":1,"option_ids":["2"]}])"));
    // 1e3 equals 1000, but the exponent makes it a floating point number, which an integer field
    // refuses.
    EXPECT_FALSE(order(R"([{"menu_item_id":1,"quantity":1e3}])"));
    EXPECT_FALSE(order("null"));
}

// The member names and their order match the keys expected in the list test. The balance is text
// that is already formatted, so it is written in quotes as "16.50".
struct Customer {
    std::int64_t id;
    std::string name, phone, address;
    std::int64_t open_count;
    std::string open_balance_display;
    std::int64_t stamps;
};

struct FakeResponse {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Returns the first header whose name matches exactly, letter case included.
    std::optional<std::string> header(const std::string& n) const {
        for (const auto& [k, v] : headers)
            if (k == n) return v;
        return std::nullopt;
    }
    // Appends and never replaces, so setting the same name twice leaves two entries. The header
    // count at the end of the list test relies on this.
    void set_header(std::string n, std::string v) { headers.emplace_back(std::move(n), std::move(v)); }
};

TEST(CustomerList, BareArrayInDeclarationOrder) {
    FakeResponse empty;
    json_customer_list(empty, std::vector<Customer>{});
    EXPECT_EQ(empty.body, "[]");
    EXPECT_EQ(empty.header("Content-Type"), "application/json");

    FakeResponse r;
    // Content-Type is set beforehand. json_customer_list must then add none of its own, while for
    // the empty response above it has to supply application/json.
    r.set_header("Content-Type", "application/json; charset=utf-8");
    json_customer_list(r, std::vector<Customer>{{12, "Ayşe \"Hanım\"", "0555", "", 2, "16.50", 3},
                                                {-1, "Çağrı\t", "", "Moda\\Kadıköy", 0, "0.00", 0}});
    EXPECT_EQ(r.body,
              "[{\"id\":12,\"name\":\"Ayşe \\\"Hanım\\\"\",\"phone\":\"0555\",\"address\":\"\","
              "\"open_count\":2,\"open_balance_display\":\"16.50\",\"stamps\":3},"
              "{\"id\":-1,\"name\":\"Çağrı\\t\",\"phone\":\"\",\"address\":\"Moda\\\\Kadıköy\","
              "\"open_count\":0,\"open_balance_display\":\"0.00\",\"stamps\":0}]");
    EXPECT_EQ(r.headers.size(), 1u);
}

}  // namespace
