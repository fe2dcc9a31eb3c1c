// The venue settings, printer settings, first staff member and menu are served from memory
// after their first read, and the menu pages keep their rendered menu region; a change made
// through its form must show on the very next request all the same.
#include <gtest/gtest.h>

#include <string>

#include "settings_venue.hpp"

namespace korvel::testing {
namespace {

class CacheVisibility : public SettingsVenue {
protected:
    // Puts one tea on a free table and pays it in cash; the payment's answer.
    std::string pay_one() {
        const std::int64_t table = insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('Bahçe', 'Dış', 2)");
        const std::int64_t tea = insert("INSERT INTO menu_items (name, category, price_cents) VALUES ('Çay', 'İçecek', 450)");
        const std::string base = "/api/orders/" + std::to_string(table);
        EXPECT_EQ(json(base + "/items", "{\"menu_item_id\":" + std::to_string(tea) + "}").status, 200);
        return json(base + "/pay", R"({"payment_method":"Cash"})").body;
    }
    static bool has(const testsupport::HttpResponse& r, const std::string& text) {
        return r.status == 200 && r.body.find(text) != std::string::npos;
    }
};

TEST_F(CacheVisibility, SettingsChangeShowsOnTheNextPage) {
    ASSERT_EQ(get("/order").status, 200);  // fills the settings cache and the cards region
    ASSERT_TRUE(redirected(form("/settings/system", "venue_name=Yeni+Lokanta&tax_rate_percent=8&"
                                                    "currency_symbol=EUR&receipt_footer=x"),
                           "/settings?tab=general"));
    const auto page = get("/order");
    EXPECT_TRUE(has(page, "Yeni Lokanta"));
    // The cards show the currency symbol before each price: rebuilt for the new symbol.
    EXPECT_TRUE(has(page, "<span class=\"po-price\">EUR"));
    EXPECT_FALSE(has(page, "<span class=\"po-price\">₺"));
}

TEST_F(CacheVisibility, MenuChangeShowsOnTheNextTerminalAndOrderPage) {
    ASSERT_TRUE(has(get("/terminal"), "menu-grid"));
    ASSERT_TRUE(has(get("/order"), "po-grid"));
    ASSERT_TRUE(redirected(form("/settings/menu/add", "name=Kumpir+Özel&category=Sokak&price=95"),
                           "/settings?tab=menu"));
    EXPECT_TRUE(has(get("/terminal"), "data-item-name=\"Kumpir Özel\""));
    EXPECT_TRUE(has(get("/order"), "data-name=\"Kumpir Özel\""));

    // A stock change made by an order line empties the menu cache as well.
    const std::int64_t pide = insert("INSERT INTO menu_items (name, category, price_cents, stock_qty) "
                                     "VALUES ('Pide', 'Fırın', 900, 2)");
    db::invalidate_menu_cache(db);
    ASSERT_TRUE(has(get("/terminal"), "Azaldı: 2</strong>"));
    const std::int64_t table = insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('Köşe', 'Salon', 2)");
    ASSERT_EQ(json("/api/orders/" + std::to_string(table) + "/items",
                   "{\"menu_item_id\":" + std::to_string(pide) + ",\"delta\":2}")
                  .status,
              200);
    const std::string page = get("/terminal").body;
    const auto start = page.find("data-item-name=\"Pide\"");
    ASSERT_NE(start, std::string::npos);
    const std::string button = page.substr(start, page.find("</button>", start) - start);
    EXPECT_NE(button.find(" disabled "), std::string::npos);
    EXPECT_NE(button.find("SOLD OUT"), std::string::npos);
}

TEST_F(CacheVisibility, PrinterSettingsChangeShowsOnTheNextPayment) {
    EXPECT_NE(pay_one().find("\"auto_print\":false"), std::string::npos);
    ASSERT_TRUE(redirected(form("/settings/printers", "receipt_printer_name=Kasa&paper_width=58mm&"
                                                      "kitchen_printer_ip=&auto_print=on"),
                           "/settings?tab=printers"));
    EXPECT_NE(pay_one().find("\"auto_print\":true"), std::string::npos);
}

TEST_F(CacheVisibility, StaffChangeShowsOnTheNextRequest) {
    // Without a chosen member the session acts as the first active one, the seeded manager.
    const std::string first =
        "/settings/staff/" +
        std::to_string(value("SELECT id FROM staff_members WHERE active = 1 ORDER BY id LIMIT 1")) +
        "/permissions";
    ASSERT_EQ(get("/terminal").status, 200);
    ASSERT_TRUE(redirected(form(first, "role=Kitchen&can_kds=on&can_settings=on&pin="),
                           "/settings?tab=staff"));
    EXPECT_TRUE(redirected(get("/terminal"), "/kds"));

    // A PIN on the first member: acting as it now takes the PIN, so no right is left.
    ASSERT_TRUE(redirected(form(first, "role=Manager&can_pos=on&can_settings=on&pin=1234"),
                           "/settings?tab=staff"));
    EXPECT_TRUE(redirected(get("/terminal"), "/"));
}

}  // namespace
}  // namespace korvel::testing
