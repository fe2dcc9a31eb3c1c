// GET /receipt/{order_id} over HTTP: paper widths, paid and unpaid orders, optional lines,
// escaping, the right and the missing order.
#include "pages/venue_pages.hpp"

namespace korvel::testing {
namespace {

using ReceiptPage = VenuePages;

TEST_F(ReceiptPage, PaidOrderWithPaperWidthTotalsAndEscapedNames) {
    // The venue name holds <, > and & so that the escaping checks below have something to act on.
    // The rate, symbol and width are set here too, so the expected texts don't hang on seeded
    // settings.
    exec("UPDATE pos_settings SET venue_name = 'Kafe <Mavi> & Co', receipt_footer = 'Yine bekleriz', "
         "tax_rate_percent = 10, currency_symbol = '₺' WHERE id = 1;"
         "UPDATE printer_settings SET paper_width = '58mm' WHERE id = 1");
    std::int64_t t = table("Masa 4");
    std::int64_t o = order(t, "closed");
    // discount_cents = 500 must print as a row, while tip_cents = 0 must leave its row out.
    exec("UPDATE orders SET payment_method = 'Card', guest_name = 'Ali', note = 'Kapıda', "
         "discount_cents = 500, tip_cents = 0 WHERE id = " + std::to_string(o));
    line(o, "Burger <XL>", 2, 10000);
    // An empty item_note sits beside a filled options_text, so the page has to draw one and skip
    // the other.
    exec("UPDATE order_items SET options_text = 'Az pişmiş', item_note = '' WHERE order_id = " +
         std::to_string(o));

    auto r = get("/receipt/" + std::to_string(o));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type").value_or(""), "text/html; charset=utf-8");
    const std::string& html = r.body;
    EXPECT_TRUE(has(html, "<title>Receipt #" + std::to_string(o) + " - Korvel</title>"));
    EXPECT_TRUE(has(html, "width: 240px"));
    EXPECT_TRUE(has(html, "max-width: 58mm"));
    EXPECT_TRUE(has(html, "Print (58mm)"));
    EXPECT_TRUE(has(html, "Kafe &lt;Mavi&gt; &amp; Co"));
    EXPECT_TRUE(has(html, "Order #" + std::to_string(o) + " &bull; Masa 4"));
    EXPECT_TRUE(has(html, "Guest: <strong>Ali</strong>"));
    EXPECT_TRUE(has(html, "2x Burger &lt;XL&gt;"));
    EXPECT_TRUE(has(html, "Az pişmiş"));
    // An item note drawn although empty would leave this exact text. The order's own note can't
    // match it, as its label is wrapped in <strong>.
    EXPECT_EQ(html.find("Note: </div>"), std::string::npos);
    EXPECT_TRUE(has(html, "<strong>Note:</strong> Kapıda"));
    // 500 cents become 5.00, with the minus sign ahead of the currency symbol.
    EXPECT_TRUE(has(html, "<span>Discount</span><span>-₺5.00</span>"));
    EXPECT_TRUE(has(html, "<span>Tax (10%)</span>"));
    EXPECT_EQ(html.find("Tip / Service"), std::string::npos);
    EXPECT_TRUE(has(html, "Paid via: <strong>Card</strong>"));
    EXPECT_EQ(html.find("Unpaid Check"), std::string::npos);
    EXPECT_TRUE(has(html, "Yine bekleriz"));
    EXPECT_TRUE(has(html, "href=\"/\">Back to Terminal"));
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST_F(ReceiptPage, PaperWidthsAreExactAndAnOpenCheckShowsItsStatus) {
    struct Case {
        const char* stored;
        const char* screen;
        const char* print;
    };
    // The A4 match is case-sensitive: "a4" gets the same 340px and 80mm as "80mm", though the
    // print button still shows the stored text as it is.
    const Case cases[] = {{"A4", "540px", "210mm"}, {"a4", "340px", "80mm"}, {"80mm", "340px", "80mm"}};
    std::int64_t o = order(table("Masa 1"), "open");
    exec("UPDATE orders SET tip_cents = 250 WHERE id = " + std::to_string(o));
    line(o, "Çay", 1, 1000);
    for (const auto& c : cases) {
        // exec drops the caches after the write, so the request below sees this round's width.
        exec(std::string("UPDATE printer_settings SET paper_width = '") + c.stored + "' WHERE id = 1");
        std::string html = get("/receipt/" + std::to_string(o)).body;
        EXPECT_TRUE(has(html, std::string("width: ") + c.screen)) << c.stored;
        EXPECT_TRUE(has(html, std::string("max-width: ") + c.print)) << c.stored;
        EXPECT_TRUE(has(html, std::string("Print (") + c.stored + ")")) << c.stored;
        EXPECT_TRUE(has(html, "Status: <strong>open</strong> (Unpaid Check)"));
        EXPECT_TRUE(has(html, "<span>Tip / Service</span><span>+"));
        // Neither order() nor the update above sets a discount or a guest, so both labels must be
        // absent.
        EXPECT_EQ(html.find("Discount"), std::string::npos);
        EXPECT_EQ(html.find("Guest:"), std::string::npos);
    }
}

TEST_F(ReceiptPage, MissingOrderRightsAndBadIds) {
    auto r = get("/receipt/987654");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "Receipt not found");
    // The 404 carries its plain body without naming a type.
    EXPECT_FALSE(r.header("Content-Type").has_value());

    std::int64_t o = order(table("Masa 2"), "closed");
    // The flags run pos, online, kds, reports, settings: this member holds kds alone, the next one
    // reports alone.
    staff("Aşçı", "Kitchen", 0, 0, 1, 0, 0);
    staff("Muhasebe", "Cashier", 0, 0, 0, 1, 0);
    auto kitchen = get("/receipt/" + std::to_string(o), "Aşçı");
    EXPECT_EQ(kitchen.status, 303);
    EXPECT_EQ(kitchen.header("Location").value_or(""), "/kds");
    // The reports right is enough to open a receipt, even without the pos right.
    EXPECT_EQ(get("/receipt/" + std::to_string(o), "Muhasebe").status, 200);
    // A segment that is no number never reaches the handler.
    auto bad = get("/receipt/abc");
    EXPECT_EQ(bad.status, 404);
    // Both cases answer 404, so the body is what tells an unmatched route from the handler's own
    // refusal.
    EXPECT_NE(bad.body, "Receipt not found");
}

}  // namespace
}  // namespace korvel::testing
