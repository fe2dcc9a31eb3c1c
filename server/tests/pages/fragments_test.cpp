// The table grid and cart fragments over HTTP.
#include <gtest/gtest.h>

#include <string>

#include "support/http_client.hpp"
#include "venue_pages.hpp"

namespace korvel::testing {
namespace {

// Fetches the table grid and the cart as HTML fragments and searches the body for exact pieces of
// markup, so attribute order and spacing are part of what is checked. A test first writes its rows
// and settings to the venue's database, then calls get, and compares the answer with those rows.
// Rows have to be in place before the fetch that should show them, and some tests clear the tables
// between fetches to start a new case. Money is stored in cents and expected back with two
// decimals. Names and notes carry markup characters on purpose, to check escaping in text and in
// attributes.
class Fragments : public VenuePages {
protected:
    // An order opened `minutes` ago with one chargeable line.
    std::int64_t opened_ago(std::int64_t table_id, int minutes) {
        // SQLite takes the age off its own clock through a bound modifier such as "-50 minutes",
        // giving a UTC time with a trailing Z. `minutes` must not be negative: a second minus sign
        // makes the modifier invalid and the time NULL.
        std::int64_t o = insert(
            "INSERT INTO orders (table_id, status, server_name, created_at, updated_at) VALUES "
            "(?1, 'open', 'Mert', strftime('%Y-%m-%dT%H:%M:%SZ', 'now', ?2), 'x')",
            table_id, "-" + std::to_string(minutes) + " minutes");
        // The line has to be chargeable, since a table whose order holds only a comp line is
        // expected to show as available.
        line(o, "Çay", 1, 1000);
        return o;
    }
};

TEST_F(Fragments, TableCardsShowStateNotesAndSelection) {
    // The rate enters the total on the card: two Köfte at 12.50 make 25.00, and 10 % tax brings it
    // to the 27.50 expected below.
    exec("UPDATE pos_settings SET tax_rate_percent = 10 WHERE id = 1");
    std::int64_t free_t = table("Masa <1>", "Salon & Bar", 0, "Saat 20:00 \"Ali\"");
    std::int64_t busy = table("Masa 2", "Salon", 0, "gizli not");
    std::int64_t comp = table("Masa 3", "Salon", 0, "ikram notu");
    std::int64_t ready = table("Masa 4", "Salon");
    line(order(busy), "Köfte", 2, 1250);
    line(order(comp), "Su", 1, 500, 1);  // only a comp line: still available
    // Masa 4 gets two orders, an empty open one and a ready one with a line. Its card must still
    // come out occupied and ready.
    order(ready, "open");
    line(order(ready, "ready"), "Pilav", 1, 1000);

    auto r = get("/partials/tables?selected=" + std::to_string(busy));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    const std::string& h = r.body;
    // rfind with position 0 can match only at the very start, so this is a prefix test: nothing
    // may come before the grid.
    EXPECT_EQ(h.rfind("<div class=\"tables-grid\">", 0), 0u) << h;  // no custom strip
    // The note reaches the page twice, as this attribute and as the badge text, and its quotes
    // must be escaped in both. An unescaped quote here would end the attribute early.
    EXPECT_TRUE(has(h, "<button type=\"button\" class=\"table-card\" data-table-id=\"" +
                           std::to_string(free_t) + "\" data-zone=\"Salon &amp; Bar\" "
                           "data-reserved-note=\"Saat 20:00 &quot;Ali&quot;\">"));
    EXPECT_TRUE(has(h, "<span class=\"table-name\">Masa &lt;1&gt;</span>"));
    EXPECT_TRUE(has(h, "<span class=\"table-meta\">Salon &amp; Bar &bull; 4 seats</span>"));
    EXPECT_TRUE(has(h, "<span class=\"badge amber\">REZERVE: Saat 20:00 &quot;Ali&quot;</span>"));
    EXPECT_TRUE(has(h, "class=\"table-card occupied selected\" data-table-id=\"" + std::to_string(busy)));
    EXPECT_TRUE(has(h, "<span class=\"table-total\">27.50</span>"));
    EXPECT_EQ(h.find("REZERVE: gizli not"), std::string::npos);  // hidden while occupied
    EXPECT_TRUE(has(h, "<span class=\"badge amber\">REZERVE: ikram notu</span>"));
    // The closing quote straight after table-card shows that the card has no further class,
    // neither occupied nor selected.
    EXPECT_TRUE(has(h, "class=\"table-card\" data-table-id=\"" + std::to_string(comp)));
    EXPECT_TRUE(has(h, "class=\"table-card occupied ready\" data-table-id=\"" + std::to_string(ready)));
    EXPECT_TRUE(has(h, "<span class=\"badge ready\">READY</span>"));

    // Without `selected` table 1 is selected; with 0 none is.
    exec("DELETE FROM order_items; DELETE FROM orders; DELETE FROM tables_rooms;"
         "INSERT INTO tables_rooms (id, name, zone, seats) VALUES (1, 'Bir', 'Z', 2), (2, 'İki', 'Z', 2)");
    // The ids are written out in the insert above because the default selection is table 1 itself,
    // not the first card.
    EXPECT_TRUE(has(get("/partials/tables").body, "class=\"table-card selected\" data-table-id=\"1\""));
    // The bare word is searched in the whole body, which works because neither table name contains
    // it.
    EXPECT_EQ(get("/partials/tables?selected=0").body.find("selected"), std::string::npos);
    EXPECT_TRUE(has(get("/partials/tables").body, "<span class=\"table-meta\">Available</span>"));
}

TEST_F(Fragments, CustomStripOnlyWhenEnabledAndPresent) {
    // The third argument marks the table as custom; the delete at the end of this test finds it by
    // is_custom = 1.
    std::int64_t c = table("Paket <1>", "", 1);
    table("Masa 1");
    // With the setting off a custom table is left out entirely; it does not fall back into the
    // ordinary grid.
    EXPECT_EQ(get("/partials/tables").body.find("Paket"), std::string::npos);  // setting off
    exec("UPDATE pos_settings SET custom_section_enabled = 1 WHERE id = 1");
    auto h = get("/partials/tables").body;
    EXPECT_EQ(h.rfind("<div class=\"custom-section-strip\" aria-label=\"Custom Section\">", 0), 0u) << h;
    EXPECT_TRUE(has(h, "<span class=\"qz-tag green custom-section-badge\">CUSTOM</span>"));
    EXPECT_TRUE(has(h, "<button type=\"button\" class=\"table-card custom-btn-card\" data-table-id=\"" +
                           std::to_string(c) + "\" data-custom=\"true\">"));
    EXPECT_TRUE(has(h, "<span class=\"table-name\">Paket &lt;1&gt;</span>"));
    EXPECT_LT(h.find("custom-section-strip"), h.find("<div class=\"tables-grid\">"));

    // The setting stays on here, so it is the lack of custom tables alone that removes the strip.
    exec("DELETE FROM tables_rooms WHERE is_custom = 1");
    EXPECT_EQ(get("/partials/tables").body.find("custom-section-strip"), std::string::npos);
}

TEST_F(Fragments, ElapsedLabelColourByMinutes) {
    struct Case {
        int minutes;
        std::string label, colour;
    } cases[] = {{10, "10 dk", "var(--qz-green)"},
                 {50, "50 dk", "var(--qz-amber)"},
                 {125, "2s 5dk", "var(--qz-red)"}};
    for (const auto& c : cases) {
        // Each case starts from empty tables, so the page holds one card and a label from an
        // earlier case cannot satisfy the check. Lines go before orders and orders before tables,
        // children first.
        exec("DELETE FROM order_items; DELETE FROM orders; DELETE FROM tables_rooms;");
        opened_ago(table("T"), c.minutes);
        // From an hour on the label splits into hours and minutes: 125 is 2 × 60 + 5, hence "2s
        // 5dk". The colour goes from green at 10 minutes to amber at 50 and red at 125.
        EXPECT_TRUE(has(get("/partials/tables").body,
                        "<span class=\"table-meta\" style=\"font-weight: 700; color: " + c.colour +
                            "\">" + c.label + "</span>")) << c.minutes;
    }
}

TEST_F(Fragments, CartOfATableWithoutOrder) {
    std::int64_t t = table("Bahçe <5>");
    auto h = get("/partials/cart/" + std::to_string(t)).body;
    EXPECT_TRUE(has(h, "<h2 class=\"panel-title\">Bahçe &lt;5&gt;</h2></div>"));  // no status badge
    EXPECT_TRUE(has(h, "data-reserve-table"));
    // Printing and voiding act on an order, so without one their buttons are missing, while paying
    // and sending to the kitchen are drawn disabled.
    EXPECT_EQ(h.find("data-print-kitchen"), std::string::npos);
    EXPECT_EQ(h.find("data-open-void"), std::string::npos);
    EXPECT_TRUE(has(h, "<span>Items (0)</span><span class=\"cart-section-server\"></span>"));
    EXPECT_TRUE(has(h, "<div class=\"empty-state\">Tap menu items on the right to add to Bahçe &lt;5&gt;.</div>"));
    EXPECT_TRUE(has(h, "data-open-checkout data-total=\"0.00\" data-order-total=\"0.00\" disabled>Pay &amp; Close</button>"));
    EXPECT_TRUE(has(h, "data-send-kitchen disabled>Kitchen</button>"));

    // A table that does not exist is drawn by its number.
    EXPECT_TRUE(has(get("/partials/cart/777").body, "<h2 class=\"panel-title\">Table 777</h2>"));
}

TEST_F(Fragments, CartLinesAndTotals) {
    // Turning the kitchen display off is what removes the send button checked near the end; the
    // rate and symbol feed the amounts.
    exec("UPDATE pos_settings SET tax_rate_percent = 10, currency_symbol = '₺', kds_enabled = 0 WHERE id = 1");
    std::int64_t t = table("T1");
    std::int64_t o = order(t, "kitchen", "Mert <Usta>");
    exec("UPDATE orders SET discount_cents = 500, tip_cents = 300, guest_name = 'Ayşe & Co', "
         "note = 'Acısız \"lütfen\"' WHERE id = " + std::to_string(o));
    // Four at 12.50 give the whole subtotal of 50.00, as the comp line added next counts as an
    // item but adds 0.00.
    std::int64_t l1 = line(o, "Köfte <XL>", 4, 1250);
    line(o, "Su", 1, 500, 1);
    // Two of four units marked as paid produce the 2/4 badge. The Paid row comes from the payment
    // below instead: 20.00, not 2 × 12.50 = 25.00.
    exec("UPDATE order_items SET paid_qty = 2, item_note = 'az pişmiş', options_text = 'Acı • Bol' WHERE id = " +
         std::to_string(l1));
    insert("INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
           "VALUES (?1, 'Cash', 2000, 'x')", o);

    // The customer is stored in lower case while the order says 'Ayşe & Co', so the phone and
    // address appear only if the guest is matched without regard to case.
    insert("INSERT INTO customers (name, phone, address, created_at) VALUES ('ayşe & co', '0555 <1>', "
           "'Elm \"4\"', 'x')");

    auto r = get("/partials/cart/" + std::to_string(t));
    ASSERT_EQ(r.status, 200);
    const std::string& h = r.body;
    // subtotal 50.00, discount 5.00, net 45.00, tax 4.50, tip 3.00: total 52.50, paid 20.00.
    for (const std::string& part : {
             // Plain literals are wrapped in std::string because a braced list in a range-for
             // needs one element type, and the concatenated entries are already strings.
             std::string("<span class=\"badge kitchen\">kitchen</span>"),
             std::string("<div class=\"cart-top-total\">₺52.50</div>"),
             "data-print-kitchen=\"" + std::to_string(o) + "\"",
             "data-print-receipt=\"" + std::to_string(o) + "\"",
             // The details dialog opens with this order's values: 10 % of 50.00, the tip, and the
             // phone and address recorded for its guest.
             std::string("data-open-meta data-note=\"Acısız &quot;lütfen&quot;\" data-guest=\"Ayşe &amp; Co\" "
                         "data-discount=\"10\" data-tip=\"3.00\" data-phone=\"0555 &lt;1&gt;\" "
                         "data-address=\"Elm &quot;4&quot;\" title=\"Discount, Tip, Guest &amp; Note\">"),
             std::string("<span>Items (2)</span><span class=\"cart-section-server\">Mert &lt;Usta&gt; &bull; Ayşe &amp; Co</span><span>₺50.00</span>"),
             std::string("<div class=\"cart-note-box\">Note: Acısız &quot;lütfen&quot;</div>"),
             std::string("<span>Subtotal</span><span>₺50.00</span>"),
             std::string("<span>Discount</span><span>-₺5.00</span>"),
             std::string("<span>Tax (10%)</span><span>₺4.50</span>"),
             std::string("<span>Tip / Service</span><span>+₺3.00</span>"),
             std::string("<span>Total</span><span>₺52.50</span>"),
             std::string("<span>Paid</span><span>₺20.00</span>"),
             std::string("<span>Remaining Due</span><span>₺32.50</span>"),
             std::string("<div class=\"cart-actions\" data-tax-rate=\"10\">"),
             std::string("data-open-checkout data-total=\"32.50\" data-order-total=\"52.50\">Pay &amp; Close</button>"),
             "data-edit-item data-order-item-id=\"" + std::to_string(l1) + "\" data-item-name=\"Köfte &lt;XL&gt;\" "
             "data-item-qty=\"4\" data-item-price=\"12.50\" data-item-note=\"az pişmiş\" data-item-comp=\"false\" data-item-paid-qty=\"2\">",
             std::string("<span class=\"badge ready\">2/4 ÖDENDİ</span>"),
             std::string("<div class=\"cart-row-opts\">Acı • Bol</div>"),
             std::string("<span class=\"cart-row-total\">₺50.00</span>"),
             "data-qty-delta=\"-4\" data-order-item-id=\"" + std::to_string(l1) + "\"",
             std::string("<span>₺12.50 &times; 4</span>"),
             std::string("<span class=\"cart-row-note-tag\">az pişmiş</span>"),
             std::string("<span class=\"badge amber\">İKRAM</span>"),
             std::string("<span class=\"cart-row-total\">₺0.00</span>"),
             std::string("<span class=\"cart-row-note-add\">+ note</span>"),
         })
        EXPECT_TRUE(has(h, part));
    EXPECT_EQ(h.find("data-send-kitchen"), std::string::npos);  // kitchen display off
    // Reserving is offered for the table without an order in the test above, and must be gone once
    // an order exists.
    EXPECT_EQ(h.find("data-reserve-table"), std::string::npos);

    // The percent the discount is of the subtotal, to two decimals; no tip gives an empty field.
    for (auto [cents, shown] : {std::pair{625, "12.5"}, {333, "6.66"}, {5000, "100"}, {0, ""}}) {
        // The subtotal stays 5000 cents, so 625 gives 12.5, 333 gives 6.66 and 5000 gives 100,
        // without trailing zeros. A discount of 0 gives an empty field, not "0".
        exec("UPDATE orders SET discount_cents = " + std::to_string(cents) + ", tip_cents = 0 WHERE id = " +
             std::to_string(o));
        EXPECT_TRUE(has(get("/partials/cart/" + std::to_string(t)).body,
                        std::string("data-discount=\"") + shown + "\" data-tip=\"\""))
            << cents;
    }
}

TEST_F(Fragments, OrderWithoutLinesKeepsBadgeAndDisablesOrderButtons) {
    std::int64_t t = table("T1");
    std::int64_t o = order(t, "open");
    auto h = get("/partials/cart/" + std::to_string(t)).body;
    // The badge's class is not always the status: an open order uses the ready class, whereas a
    // kitchen order uses its own name.
    EXPECT_TRUE(has(h, "<span class=\"badge ready\">open</span>"));
    EXPECT_TRUE(has(h, "data-print-kitchen=\"" + std::to_string(o) + "\""));
    // The tag closes right after the title, so voiding stays enabled for an empty order, unlike
    // transfer and payment below.
    EXPECT_TRUE(has(h, "data-open-void title=\"Void / Cancel Order\">"));
    EXPECT_TRUE(has(h, "data-open-transfer title=\"Transfer or Merge Table/Room\" disabled>"));
    EXPECT_TRUE(has(h, "data-order-total=\"0.00\" disabled>Ürün Öde</button>"));
    // Rows for a zero discount and for no payments are left out, not shown as 0.00.
    EXPECT_EQ(h.find("<span>Discount</span>"), std::string::npos);
    EXPECT_EQ(h.find("<span>Paid</span>"), std::string::npos);
}

TEST_F(Fragments, Refusals) {
    // The five numbers are the rights for pos, online, kds, reports and settings, so this member
    // has the kitchen display only.
    staff("Mutfak", "Kitchen", 0, 0, 1, 0, 0);
    for (const char* path : {"/partials/tables", "/partials/cart/1"}) {
        auto forbidden = get(path, "Mutfak");
        EXPECT_EQ(forbidden.status, 403) << path;
        EXPECT_TRUE(forbidden.body.empty()) << path;
        // This calls the client directly and passes no cookies, so the request has no session and
        // gets 401, where a known member lacking the right gets 403.
        auto anon = testsupport::http_get(server.base_url(), path);
        EXPECT_EQ(anon.status, 401) << path;
        EXPECT_TRUE(anon.body.empty()) << path;
    }
    EXPECT_EQ(get("/partials/tables?selected=x").status, 400);
    // A repeated parameter is refused even though each value would be valid alone.
    EXPECT_EQ(get("/partials/tables?selected=1&selected=2").status, 400);
    // Only a non-200 answer is required here; the exact status is left open.
    EXPECT_NE(get("/partials/cart/abc").status, 200);
}

}  // namespace
}  // namespace korvel::testing
