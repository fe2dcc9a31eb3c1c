// The pages without a session: the pickup board and the public order page.
#include "online_venue.hpp"

namespace korvel::online_test {
namespace {

// Seeds orders and menu rows straight into the venue's database, fetches /pickup and /order
// without a session and checks the returned HTML. Both tests cut a part out of the page with
// between(), so a match elsewhere on the page cannot stand in for it. Each then empties its tables
// and fetches again for the empty page. SQL goes past the server's menu cache, so the menu test
// drops that cache after each change, before the next request.
class PublicPages : public OnlineVenue {
protected:
    // The text between the first `from` and the next `to` after it.
    static std::string between(const std::string& s, const std::string& from, const std::string& to) {
        auto a = s.find(from);
        // The marker shows up in the failure message where a check prints the slice.
        if (a == std::string::npos) return "<missing " + from + ">";
        a += from.size();
        // If `to` is missing, npos - a is still larger than the rest, and substr clamps it to the
        // end of the page.
        return s.substr(a, s.find(to, a) - a);
    }
};

TEST_F(PublicPages, PickupBoardSortsTableAndOnlineOrders) {
    // Id 41 exists in both order tables, so the two ready cards share the code #41 and differ only
    // in label and source.
    exec("INSERT INTO tables_rooms (id, name, zone, seats) VALUES (900, 'Teras <1>', 'Hall', 4);"
         "INSERT INTO orders (id, table_id, status, guest_name, created_at, updated_at) VALUES "
         "  (41, 900, 'ready', 'Ece', '', '2026-01-05T10:00:00Z'),"
         "  (42, 900, 'kitchen', '   ', '', '2026-01-05T09:00:00Z'),"
         "  (43, 900, 'open', '', '', '2026-01-05T09:00:00Z'),"
         "  (44, 900, 'closed', '', '', '2026-01-05T09:00:00Z'),"
         // Sent to the kitchen, then emptied: the kitchen display skips it, so does the board.
         "  (48, 900, 'kitchen', '', '', '2026-01-05T09:00:00Z');"
         "INSERT INTO menu_items (id, name, category, price_cents) VALUES (900, 'Çay', 'İçecek', 100);"
         "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, quantity) VALUES "
         "  (41, 900, 'Çay', 100, 1), (42, 900, 'Çay', 100, 2);"
         "INSERT INTO online_orders (id, order_type, customer_name, customer_phone, status, created_at, updated_at) VALUES "
         "  (41, 'Pickup', 'Deniz', '1', 'out_for_delivery', '', '2026-01-05T08:00:00Z'),"
         "  (45, 'Delivery', 'Mert', '1', 'preparing', '', '2026-01-05T08:00:00Z'),"
         "  (46, 'Delivery', 'Yok', '1', 'new', '', '2026-01-05T08:00:00Z'),"
         "  (47, 'Delivery', 'Yok', '1', 'completed', '', '2026-01-05T08:00:00Z');");
    auto r = testsupport::http_get(url(), "/pickup");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    // One unbroken string ties code, label and source to the same card; three separate finds could
    // match three different cards.
    auto card = [](const std::string& code, const std::string& label, const std::string& source) {
        return "<span class=\"pickup-code\">" + code + "</span><span class=\"pickup-label\">" + label +
               "</span><span class=\"pickup-source\">" + source + "</span>";
    };
    std::string preparing = between(r.body, ">Preparing<", "Ready for Pickup");
    std::string ready = between(r.body, ">Ready for Pickup<", "</section>");
    // Order 42 has a guest name of blanks only, so its label is the bare table name, with the
    // angle brackets escaped.
    EXPECT_NE(preparing.find(card("#42", "Teras &lt;1&gt;", "POS")), std::string::npos) << preparing;
    EXPECT_NE(preparing.find(card("#45", "Mert", "Delivery")), std::string::npos);
    // A missing first card gives npos, the largest position, and fails here. A missing second card
    // would pass, hence the separate find below.
    EXPECT_LT(ready.find(card("#41", "Teras &lt;1&gt; • Ece", "POS")),
              ready.find(card("#41", "Deniz", "Pickup")));  // table orders first, even when newer
    EXPECT_NE(ready.find(card("#41", "Deniz", "Pickup")), std::string::npos);
    // Two per column: 42 and 45 are preparing, the two 41s are ready.
    EXPECT_NE(preparing.find("pickup-count\">2<"), std::string::npos);
    EXPECT_NE(ready.find("pickup-count\">2<"), std::string::npos);
    for (const char* absent : {">#43<", ">#44<", ">#46<", ">#47<", ">#48<", "Yok"})
        EXPECT_EQ(r.body.find(absent), std::string::npos) << absent;
    EXPECT_NE(r.body.find("— Order Pickup Screen</title>"), std::string::npos);
    EXPECT_EQ(r.body.find("core.js"), std::string::npos);

    // Items go first, so no item row is left pointing at a deleted order.
    exec("DELETE FROM order_items; DELETE FROM orders; DELETE FROM online_orders");
    r = testsupport::http_get(url(), "/pickup");
    EXPECT_NE(r.body.find("No orders preparing right now."), std::string::npos);
    EXPECT_NE(r.body.find("No orders ready yet."), std::string::npos);
}

TEST_F(PublicPages, OrderPageShowsTheAvailableMenu) {
    // Baklava is unavailable and the only dessert added here, so its category must vanish from the
    // strip too.
    exec("INSERT INTO menu_items (name, category, price_cents, is_available) VALUES "
         "  ('Ayran', 'Drinks', 1500, 1), ('Çay', 'Drinks', 995, 1), ('<b>Kebap</b>', 'Mains', 25000, 1),"
         "  ('Baklava', 'Desserts', 9000, 0);");
    db::invalidate_menu_cache(db);
    auto r = testsupport::http_get(url(), "/order");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    std::string strip = between(r.body, "id=\"po-cats\">", "</nav>");
    auto drinks = strip.find(">Drinks<"), mains = strip.find(">Mains<"), all = strip.find(">All (4)<");
    // The positions are asserted before they are compared, because npos would count as a very late
    // position.
    ASSERT_NE(drinks, std::string::npos) << strip;
    ASSERT_NE(mains, std::string::npos);
    ASSERT_NE(all, std::string::npos);
    EXPECT_LT(drinks, mains);
    EXPECT_LT(mains, all);
    EXPECT_EQ(strip.find("Desserts"), std::string::npos);
    EXPECT_EQ(r.body.find("Baklava"), std::string::npos);
    EXPECT_NE(r.body.find("&lt;b&gt;Kebap&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(r.body.find("<b>Kebap"), std::string::npos);
    // The tile shows the first character, not the first byte: Ç takes two bytes in UTF-8.
    EXPECT_NE(r.body.find("<div class=\"po-tile\">Ç</div>"), std::string::npos);
    EXPECT_NE(r.body.find("Tax (10%)"), std::string::npos);
    EXPECT_NE(r.body.find("data-price=\"995\""), std::string::npos);

    exec("DELETE FROM menu_items");
    db::invalidate_menu_cache(db);
    r = testsupport::http_get(url(), "/order");
    EXPECT_NE(r.body.find(">All (0)<"), std::string::npos);
    EXPECT_EQ(r.body.find("class=\"po-card\""), std::string::npos);
}

}  // namespace
}  // namespace korvel::online_test
