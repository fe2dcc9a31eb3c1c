/*
 * Checks how marketplace orders become stored rows and how they are read back. The two helpers
 * build an item and send an order to insert_marketplace_order, which answers with a flag that is
 * true for a new row and with the stored order. The tests compare that answer with
 * load_online_order, list_online_orders or plain SQL on the same database. Ids count up from 1 in
 * a fresh database, so expectations can name them, and cases that share a database build on the
 * rows before them.
 */
#include "db/online_orders.hpp"

#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "memdb.hpp"

using namespace korvel;
using namespace korvel::db;
using records::OnlineOrderItem;
using testdb::exec;
using testdb::fresh_db;
using testdb::scalar_int;
using testdb::scalar_text;

namespace {

// The line total "x" cannot be read as money, so a total worked out from such items can only come
// from quantity times unit price.
OnlineOrderItem item(const char* name, std::int64_t qty, std::int64_t price) {
    OnlineOrderItem it;
    it.name = name;
    it.quantity = qty;
    it.unit_price_cents = price;
    it.line_total = "x";
    return it;
}

// The default total of 1000 shows as "10.00". A blank ext makes each call add a row, which the
// list test relies on.
std::pair<bool, OnlineOrder> order(const Db& db, const char* provider, const char* ext,
                                   std::int64_t total = 1000,
                                   std::vector<OnlineOrderItem> items = {}) {
    return insert_marketplace_order(db, provider, ext, "Ali", "0532", "Ev", "", "", std::move(items),
                                    total);
}

TEST(MarketplaceOrders, DedupeByProviderKeyAndExternalId) {
    Db db = fresh_db();
    auto first = order(db, "getir", "A17");
    EXPECT_TRUE(first.first);
    struct Case {
        const char* provider;
        const char* ext;
        bool created;
    } cases[] = {
        {"getir", "A17", false},
        {"  GETIR ", " A17 ", false},  // same key, same trimmed id
        {"trendyol", "A17", true},     // another provider
        {"getir", "a17", true},        // ids are compared exactly
        {"getir", "", true},           // a blank id is never a duplicate
        {"getir", "   ", true},
    };
    // The cases share one database with the first A17, so the second blank id meets the first one
    // and must still give a new row.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + "/" + c.ext);
        std::int64_t before = scalar_int(db, "SELECT COUNT(*) FROM online_orders");
        // 5555 differs from the 1000 of the first order: a duplicate that overwrote the stored row
        // would show 55.55 instead of 10.00.
        auto [created, o] = order(db, c.provider, c.ext, 5555);
        EXPECT_EQ(created, c.created);
        EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM online_orders"), before + (c.created ? 1 : 0));
        if (!c.created) {
            EXPECT_EQ(o.id, first.second.id);
            EXPECT_EQ(o.total_display, "10.00");  // the stored order, not the new fields
        }
    }
    EXPECT_EQ(scalar_text(db, "SELECT external_source FROM online_orders WHERE id = 1"), "getir");
}

// The provider is matched without outer blanks or case, but an inner blank stays, so "yemek
// sepeti" gets the fallback label Pazaryeri, as an empty provider does. The label also stands in
// for a blank customer name, and a blank method gives the label followed by "Online", without the
// bullet.
TEST(MarketplaceOrders, LabelsNoteMethodAndName) {
    struct Case {
        const char* provider;
        const char* ext;
        const char* name;
        const char* note;
        const char* method;
        const char* want_name;
        const char* want_note;
        const char* want_method;
    } cases[] = {
        {"trendyol", "55", "", "", "", "Trendyol Go", "[Trendyol Go #55]", "Trendyol Go Online"},
        {" GETIR ", "A17", " Ayşe ", "  ring twice ", " Kart ", "Ayşe", "[Getir Yemek #A17] ring twice",
         "Getir Yemek \u2022 Kart"},
        {"Yemeksepeti", "", "", " ", "Nakit", "Yemeksepeti", "[Yemeksepeti #]",
         "Yemeksepeti \u2022 Nakit"},
        {"yemek sepeti", "9", "", "", "", "Pazaryeri", "[Pazaryeri #9]", "Pazaryeri Online"},
        {"", "10", "", "", "", "Pazaryeri", "[Pazaryeri #10]", "Pazaryeri Online"},
    };
    Db db = fresh_db();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        auto [created, o] = insert_marketplace_order(db, c.provider, c.ext, c.name, " 0532 ",
                                                     " Bahçe sk. ", c.note, c.method, {}, 100);
        ASSERT_TRUE(created);
        EXPECT_EQ(o.customer_name, c.want_name);
        EXPECT_EQ(o.note, c.want_note);
        EXPECT_EQ(o.payment_method, c.want_method);
        EXPECT_EQ(o.customer_phone, "0532");
        EXPECT_EQ(o.delivery_address, "Bahçe sk.");
        EXPECT_EQ(o.order_type, "Delivery");
        EXPECT_EQ(o.status, "new");
        // What was returned is what was stored.
        auto stored = load_online_order(db, o.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->note, o.note);
        EXPECT_EQ(stored->payment_method, o.payment_method);
        EXPECT_EQ(stored->customer_name, o.customer_name);
        EXPECT_EQ(stored->created_at, o.created_at);
        EXPECT_EQ(stored->total_display, o.total_display);
    }
}

// The tax is total * rate / (100 + rate) in whole cents and the subtotal is the rest: 11800 * 18 /
// 118 = 1800 leaves 10000. With a total of 0 the items decide: 2 * 2500 + 5000 = 10000, whose tax
// of 1525.4 becomes 1525 and leaves 8475.
TEST(MarketplaceOrders, TaxSplitOfAnInclusiveTotal) {
    struct Case {
        std::int64_t rate;
        std::int64_t total;
        std::vector<OnlineOrderItem> items;
        const char* subtotal;
        const char* tax;
        const char* want_total;
    } cases[] = {
        {18, 11800, {}, "100.00", "18.00", "118.00"},
        {18, 0, {item("Pide", 2, 2500), item("Ayran", 1, 5000)}, "84.75", "15.25", "100.00"},
        {0, 11800, {}, "118.00", "0.00", "118.00"},
        {10, -5, {}, "0.00", "0.00", "0.00"},  // no total and no items
        {10, 1, {}, "0.01", "0.00", "0.01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.total);
        Db db = fresh_db();
        {
            auto conn = lock_conn(db);
            conn->execute("UPDATE pos_settings SET tax_rate_percent = ?1 WHERE id = 1", c.rate);
        }
        auto [created, o] = order(db, "getir", "", c.total, c.items);
        ASSERT_TRUE(created);
        EXPECT_EQ(o.subtotal_display, c.subtotal);
        EXPECT_EQ(o.tax_display, c.tax);
        EXPECT_EQ(o.total_display, c.want_total);
        EXPECT_EQ(o.items, c.items);
    }
    EXPECT_EQ(inclusive_tax(11800, 18), 1800);
    EXPECT_EQ(inclusive_tax(-11800, 18), -1800);  // truncation toward zero
    // This is 1000 * -10 / 100. Dividing by 100 - 10 would give -111, so a negative rate must not
    // pull the divisor below 100.
    EXPECT_EQ(inclusive_tax(1000, -10), -100);
    EXPECT_EQ(inclusive_tax(INT64_MAX, 100), INT64_MAX / 2);  // no overflow in the product
}

TEST(MarketplaceOrders, ItemsAreStoredAsJsonAndReadBack) {
    Db db = fresh_db();
    auto it = item("Lahmacun", 3, 4000);
    it.options_text = "Acılı";
    it.station = "Grill";
    it.line_total = "120.00";
    // The total of 0 is replaced by 3 * 4000 = 12000, which happens to agree with the line total
    // text set above.
    auto [created, o] = order(db, "trendyol", "7", 0, {it});
    ASSERT_TRUE(created);
    EXPECT_EQ(o.total_display, "120.00");
    EXPECT_EQ(scalar_text(db, "SELECT items_json FROM online_orders"),
              R"([{"name":"Lahmacun","options_text":"Acılı","station":"Grill","quantity":3,"unit_price_cents":4000,"line_total":"120.00"}])");
    auto again = load_online_order(db, o.id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->items, std::vector<OnlineOrderItem>{it});
    EXPECT_EQ(scalar_text(db, "SELECT updated_at FROM online_orders"), o.created_at);
}

TEST(MarketplaceOrders, SettingsFailureStoresNothingButDuplicatesStillAnswer) {
    Db db = fresh_db();
    auto first = order(db, "getir", "A1");
    ASSERT_TRUE(first.first);
    exec(db, "DELETE FROM pos_settings");
    // Without this the next orders could still be served from settings cached before the delete.
    invalidate_settings_cache(db);
    // A duplicate is answered although no settings row is left, so finding it must not depend on
    // the tax rate. A2 is new and needs the rate, so it throws and leaves no row.
    auto dup = order(db, "getir", "A1");
    EXPECT_FALSE(dup.first);
    EXPECT_EQ(dup.second.id, first.second.id);
    EXPECT_THROW(order(db, "getir", "A2"), DbError);
    EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM online_orders"), 1);
}

TEST(OnlineOrders, ListIsTheSixtyNewestAndBadItemsReadEmpty) {
    Db db = fresh_db();
    EXPECT_FALSE(load_online_order(db, 1));
    for (int i = 0; i < 65; ++i) order(db, "getir", "");
    // Valid JSON of the wrong shape: the order stays in the list, only without items.
    exec(db, "UPDATE online_orders SET items_json = '{\"not\":\"a list\"}' WHERE id = 65");
    auto list = list_online_orders(db);
    ASSERT_EQ(list.size(), 60u);
    EXPECT_EQ(list.front().id, 65);
    EXPECT_EQ(list.back().id, 6);
    EXPECT_TRUE(list.front().items.empty());
    // Kept prepared between calls: a second call sees new rows.
    order(db, "getir", "");
    EXPECT_EQ(list_online_orders(db).front().id, 66);

    // SQLite stores this text even in an integer column. With 66 rows the list runs from 66 down
    // to 7, so order 10 is in it and its bad amount fails the whole list, unlike bad items. Order
    // 11 still loads by itself.
    exec(db, "UPDATE online_orders SET total_cents = 'lots' WHERE id = 10");
    EXPECT_THROW(list_online_orders(db), DbError);
    EXPECT_THROW(load_online_order(db, 10), DbError);
    EXPECT_TRUE(load_online_order(db, 11));
}

}  // namespace
