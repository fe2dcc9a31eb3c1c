// The cash register and reports pages over HTTP: views, rights and what each shows.
#include "cash_server.hpp"
#include "support/scoped_tz.hpp"

namespace korvel::cash_test {
namespace {

// Fetches pages as a chosen staff member and looks for exact pieces of their HTML. The expected
// pieces include line breaks and indentation, so a change of layout in a template can fail a test
// here.
class Pages : public CashServer {
protected:
    static bool has(const std::string& page, const std::string& part) {
        return page.find(part) != std::string::npos;
    }
    // Returns the body even when the status or content type is wrong: the checks here are not
    // fatal, so the caller's own checks still run and report too.
    std::string page(const std::string& target, const std::string& staff = "") {
        auto r = get(target, staff);
        EXPECT_EQ(r.status, 200) << target << " " << r.body;
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
        return r.body;
    }
};

TEST_F(Pages, CashRegisterViewsAndRights) {
    // The tab value is matched exactly: Tabs with a capital and the unknown x both fall back to
    // the register view instead of failing.
    for (const char* target : {"/cash-register", "/cash-register?tab=Tabs", "/cash-register?tab=x"}) {
        auto body = page(target);
        EXPECT_TRUE(has(body, "<h1>Cash Register</h1>")) << target;
        EXPECT_FALSE(has(body, "<h1>Open Tabs</h1>")) << target;
    }
    auto r = get("/tabs");
    ASSERT_TRUE(redirects_to(r, "/cash-register?tab=tabs"));
    EXPECT_TRUE(has(page("/cash-register?tab=tabs"), "<h1>Open Tabs</h1>"));
    // A parameter given twice is refused with 400; neither value is picked.
    EXPECT_EQ(get("/cash-register?tab=a&tab=b").status, 400);

    // Inside the shared frame, with the cash register link marked.
    auto framed = page("/cash-register", "Muhasebe");
    EXPECT_TRUE(has(framed, "<title>Korvel - Cash Register</title>"));
    EXPECT_TRUE(has(framed, "data-enable-sse=\"false\""));
    EXPECT_TRUE(has(framed, "class=\"nav-icon-btn active\" href=\"/cash-register\""));
    EXPECT_TRUE(has(framed, "Open Cash Register"));
    EXPECT_TRUE(redirects_to(get("/cash-register", "Ayar"), "/settings"));
    // With the register switched off nobody reaches the page, and the target depends on the
    // rights: the accountant goes to the reports, the manager to the start page. The fixture's
    // constructor switches it on again for the next test.
    settings("cash_register_enabled = 0");
    EXPECT_TRUE(redirects_to(get("/cash-register", "Muhasebe"), "/reports"));
    EXPECT_TRUE(redirects_to(get("/cash-register"), "/"));
}

// Follows one shift through the page: closed, then opened through the form, then with a movement,
// and at last with the settings unreadable.
TEST_F(Pages, RegisterViewFollowsTheShift) {
    // Fixes the venue's clock, so that the movement stamped 10:00Z below shows as 13:00 on
    // whatever machine the test runs.
    ts::ScopedTz tz("Europe/Istanbul");
    auto body = page("/cash-register");
    EXPECT_TRUE(has(body, "<span class=\"badge\">CLOSED</span>"));
    EXPECT_TRUE(has(body, "<option value=\"Kasiyer\">Kasiyer (Cashier)</option>"));
    EXPECT_TRUE(has(body, "Para girişi veya çıkışı yapabilmek için önce yukarıdan vardiyayı (kasayı) açın."));
    EXPECT_TRUE(has(body, "Henüz kasa açma / kapama kaydı yok."));

    // The body is URL encoded and the name decodes to <b>Ayşe, which the page must show escaped.
    // The amount is in whole currency units, so 415 appears as 415.00.
    form("/cash-register/open", "opened_by=%3Cb%3EAy%C5%9Fe&opening_cash=415");
    body = page("/cash-register");
    EXPECT_TRUE(has(body, "OPEN (#"));
    EXPECT_TRUE(has(body, "&bull; &lt;b&gt;Ayşe)"));
    EXPECT_FALSE(has(body, "<b>Ayşe"));
    // Without sales or movements the expected cash is just the opening float.
    EXPECT_TRUE(has(body, "data-expected=\"415.00\""));
    EXPECT_TRUE(has(body, "+$0.00 Giriş &bull; -$0.00 Çıkış"));
    EXPECT_TRUE(has(body, "name=\"kind\" value=\"out\""));
    EXPECT_FALSE(has(body, "<th>Tür</th>"));  // no movements yet
    EXPECT_TRUE(has(body, "<span class=\"badge ready\">OPEN</span></td><td>$415.00</td><td>\u2014</td>"));
    EXPECT_TRUE(has(body, "Z-Raporu Yazdır"));

    // The constructor clears the shifts and the form opened one, so selecting from shifts gives
    // exactly one movement with the right shift id. Its 1250 cents show as -$12.50, and the empty
    // reason and staff name as dashes.
    sql("INSERT INTO cash_movements (shift_id, kind, amount_cents, reason, staff_name, created_at) "
        "SELECT id, 'out', 1250, '', '', '2026-03-01T10:00:00Z' FROM shifts");
    body = page("/cash-register");
    EXPECT_TRUE(has(body, "<th>Tür</th>"));
    EXPECT_TRUE(has(body, "Çıkış (-)</span></td>\n        <td class=\"cr-red\">-$12.50</td>\n"
                          "        <td>\u2014</td><td>\u2014</td><td>01.03.2026 13:00</td>"))
        << body;
    EXPECT_TRUE(has(body, "Vardiya #"));

    // Settings that cannot be read: the lira sign everywhere.
    sql("ALTER TABLE pos_settings RENAME TO pos_settings_away");
    // Without this the page could still be served from cached settings and never touch the renamed
    // table.
    db::invalidate_settings_cache(db);
    body = page("/cash-register");
    // The table gets its name back before the checks, since the page is already held in body. The
    // later tests share this database, and each constructor updates pos_settings.
    sql("ALTER TABLE pos_settings_away RENAME TO pos_settings");
    db::invalidate_settings_cache(db);
    EXPECT_TRUE(has(body, "<strong>\u20BA415.00</strong>"));
    // The constructor stored $ as the symbol, so a single one left on the page would mean that
    // some part of it does not use the fallback.
    EXPECT_FALSE(has(body, "$"));
}

// Stored stamps are UTC with nanoseconds; a Turkish page shows them on the venue's clock to
// the minute, and the stored text stays as it is, in the export too.
TEST_F(Pages, StoredTimesShowAsLocalDateAndTime) {
    ts::ScopedTz tz("Europe/Istanbul");  // +03:00
    // Late evening in UTC is chosen on purpose: 22:32 plus three hours is 01:32 on the next day,
    // so the date has to move from the 26th to the 27th along with the hour. The seconds and
    // nanoseconds are dropped.
    const std::string stamp = "2026-12-26T22:32:29.399264848+00:00";
    const std::string shown = "27.12.2026 01:32";
    insert("INSERT INTO shifts (opened_by, status, opened_at, closed_at) VALUES ('Ece', 'closed', ?1, ?1)",
           stamp);
    // The movement below belongs to this open shift and is expected twice on the register page: in
    // the movement table and in the shift history.
    const std::int64_t shift = insert(
        "INSERT INTO shifts (opened_by, status, opened_at) VALUES ('Ece', 'open', ?1)", stamp);
    insert("INSERT INTO cash_movements (shift_id, kind, amount_cents, reason, staff_name, created_at) "
           "VALUES (?1, 'in', 500, 'Bozuk', 'Ece', ?2)", shift, stamp);
    const std::int64_t customer =
        insert("INSERT INTO customers (name, phone, created_at) VALUES ('Deniz', '', ?1)", stamp);
    const std::int64_t table = insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('M1', 'Z', 2)");
    const std::int64_t order = insert(
        "INSERT INTO orders (table_id, status, server_name, payment_method, total_cents, created_at, "
        "updated_at) VALUES (?1, 'closed', 'Ece', 'Açık Hesap', 5000, ?2, ?2)", table, stamp);
    insert("INSERT INTO customer_tabs (customer_id, order_id, table_name, amount_cents, paid_cents, "
           "status, created_at, settled_at) VALUES (?1, ?2, 'M1', 5000, 5000, 'settled', ?3, ?3)",
           customer, order, stamp);

    const std::string reg = page("/cash-register");
    // Opening and closing carry the same stamp, so both cells at the end of the closed shift's row
    // must show the same local time.
    EXPECT_TRUE(has(reg, "<td>" + shown + "</td><td>" + shown + "</td></tr>")) << "closed shift";
    EXPECT_TRUE(has(reg, "<td>Bozuk</td><td>Ece</td><td>" + shown + "</td>")) << "movement";
    EXPECT_TRUE(has(reg, "Ece &bull; " + shown + "</small>")) << "shift history movement";
    const std::string tabs = page("/cash-register?tab=tabs");
    EXPECT_TRUE(has(tabs, "#" + std::to_string(order) + "<br><small>" + shown + "</small>"));
    EXPECT_TRUE(has(tabs, "KAPANDI</span></td>\n        <td>" + shown + "</td>"));
    const std::string receipt = page("/receipt/" + std::to_string(order));
    EXPECT_TRUE(has(receipt, "Server: Ece &bull; " + shown + "</div>"));
    for (const std::string* p : {&reg, &tabs, &receipt}) {
        EXPECT_FALSE(has(*p, "2026-12-26T22:32")) << *p;
        // The receipt is exempt from the Turkish language check, but not from the check above that
        // no raw stamp is left.
        EXPECT_TRUE(has(*p, "<html lang=\"tr\">") || p == &receipt);
    }
    // The export keeps the full stored text, nanoseconds and offset included, right after the
    // total of 5000 cents.
    EXPECT_TRUE(has(get("/reports/export.csv").body, ",50.00," + stamp + "\n"));
}

// Sets up two customers on either side of the stamp limit, one with an open tab and one with a
// settled tab, then checks the sums, the forms, the escaping and the empty view.
TEST_F(Pages, TabsView) {
    // Eight stamps are one short of a reward and nine are enough: only the second customer gets
    // the ready badge and the redeem form.
    const std::int64_t eight = insert("INSERT INTO customers (name, phone, stamps, created_at) VALUES ('Sekiz', '', 8, 'x')");
    const std::int64_t nine = insert("INSERT INTO customers (name, phone, stamps, created_at) VALUES ('Dokuz', '0555', 9, 'x')");
    const std::int64_t table = insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('M1', 'Z', 2)");
    const std::int64_t order = insert("INSERT INTO orders (table_id, status, created_at, updated_at) VALUES (?1, 'closed', 'x', 'x')", table);
    // Of 5000 cents 1250 are paid, so 3750 are still owed. That figure appears as $37.50 and,
    // without the currency sign, as the prefilled amount of the payment form.
    insert("INSERT INTO customer_tabs (customer_id, order_id, table_name, amount_cents, paid_cents, status, created_at) "
           "VALUES (?1, ?2, 'M1', 5000, 1250, 'open', 'c1')", nine, order);
    // Fully paid and settled, so it is listed but left out of the count of open tabs. Its stamp s2
    // is not a time and is shown unchanged.
    insert("INSERT INTO customer_tabs (customer_id, order_id, table_name, amount_cents, paid_cents, status, created_at, settled_at) "
           "VALUES (?1, ?2, '', 100, 100, 'settled', 'c2', 's2')", eight, order);

    auto body = page("/cash-register?tab=tabs", "Kasiyer");
    EXPECT_TRUE(has(body, "<span class=\"badge\">1 Açık Kayıt</span>"));
    EXPECT_TRUE(has(body, "<strong class=\"cr-amber\">$37.50</strong>"));
    EXPECT_TRUE(has(body, "<span class=\"cr-count\">1</span>"));
    EXPECT_TRUE(has(body, "<span class=\"badge\">8 / 10</span>"));
    EXPECT_TRUE(has(body, "<span class=\"badge ready\">9 / 10</span>"));
    const std::string redeem = "<input type=\"hidden\" name=\"action\" value=\"redeem\">";
    // The first and the last match being at the same place means there is no second redeem form;
    // the next check ties the hidden field to the customer with nine stamps.
    EXPECT_EQ(body.find(redeem), body.rfind(redeem));  // only the customer with nine
    EXPECT_TRUE(has(body, "action=\"/customers/" + std::to_string(nine) + "/stamp\" class=\"cr-inline\"><input type=\"hidden\""));
    EXPECT_TRUE(has(body, "action=\"/tabs/"));
    EXPECT_TRUE(has(body, "value=\"37.50\" required"));
    EXPECT_TRUE(has(body, "<span class=\"badge ready\">KAPANDI</span></td>\n        <td>s2</td>"));
    EXPECT_TRUE(has(body, "<td>\u2014</td>"));  // the settled tab has no table name

    // The customer rows are written by the server itself: markup in a name is escaped on the
    // tabs view and on the reports alike.
    insert("INSERT INTO customers (name, phone, created_at) VALUES ('<b>\"Ali\" & ''Veli''</b>', '', 'x')");
    // The doubled quotes in the SQL store single ones, which come out as &apos;. The empty phone
    // becomes a dash and the stamps are 0. The two pages differ only in what follows these cells,
    // so that part is added in each check.
    const std::string cells = "<tr><td>&lt;b&gt;&quot;Ali&quot; &amp; &apos;Veli&apos;&lt;/b&gt;</td><td>\u2014</td><td>0</td>";
    EXPECT_TRUE(has(page("/cash-register?tab=tabs"), cells + "<td>$0.00</td>\n"));
    EXPECT_TRUE(has(page("/reports", "Muhasebe"), cells + "<td class=\"rp-amber\">$0.00</td></tr>"));

    // The tabs point at the customers, so they are deleted first.
    sql("DELETE FROM customer_tabs; DELETE FROM customers");
    body = page("/cash-register?tab=tabs");
    EXPECT_TRUE(has(body, "Henüz açık hesap müşterisi yok."));
    EXPECT_TRUE(has(body, "Henüz açık hesap kaydı bulunmuyor."));
    // With no open tabs the counter disappears; it does not show a zero.
    EXPECT_FALSE(has(body, "<span class=\"cr-count\">"));
}

// A tab whose sale was refunded (or voided) says so and keeps what the guest once owed; it
// owes nothing any more.
TEST_F(Pages, AReversedSalesTabSaysSoAndKeepsItsAmount) {
    const std::int64_t deniz = insert("INSERT INTO customers (name, phone, created_at) VALUES ('Deniz', '', 'x')");
    const std::int64_t table = insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('M1', 'Z', 2)");
    const std::int64_t sold = insert(
        "INSERT INTO orders (table_id, status, payment_method, total_cents, created_at, updated_at) "
        "VALUES (?1, 'closed', 'Açık Hesap', 10050, 'x', 'x')", table);
    // The payment has the same method and amount as the order, so the sale looks like one put
    // wholly on a tab.
    insert("INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
           "VALUES (?1, 'Açık Hesap', 10050, 'x')", sold);
    insert("INSERT INTO customer_tabs (customer_id, order_id, table_name, amount_cents, status, created_at) "
           "VALUES (?1, ?2, 'M1', 10050, 'open', 'c1')", deniz, sold);
    // The refund goes through the server's route and not through SQL, because the change to the
    // tab is what is being tested.
    ASSERT_EQ(post_empty("/api/orders/" + std::to_string(sold) + "/refund").status, 200);
    const std::int64_t open = insert(
        "INSERT INTO orders (table_id, status, created_at, updated_at) VALUES (?1, 'open', 'x', 'x')", table);
    // This tab is partly paid, 500 of 2000 cents, and hangs on an order that is still open, so it
    // can be voided.
    insert("INSERT INTO customer_tabs (customer_id, order_id, table_name, amount_cents, paid_cents, status, "
           "created_at) VALUES (?1, ?2, 'M1', 2000, 500, 'open', 'c2')", deniz, open);
    // Unlike the refund above, which takes the order's id, this route takes the table's id. The
    // refunded order on the same table must keep its own label.
    ASSERT_EQ(json("/api/orders/" + std::to_string(table) + "/void", R"({"reason":"Gitti"})").status, 200);

    const std::string body = page("/cash-register?tab=tabs");
    EXPECT_TRUE(has(body, "<td>$100.50</td><td>$0.00</td><td class=\"cr-amber\">$0.00</td>\n"
                          "        <td><span class=\"badge\">Refunded</span></td>")) << body;
    // The cells are the amount, what was paid and what is still owed. The first two keep their
    // values, while the last is zero and not the $15.00 that 2000 less 500 would give.
    EXPECT_TRUE(has(body, "<td>$20.00</td><td>$5.00</td><td class=\"cr-amber\">$0.00</td>\n"
                          "        <td><span class=\"badge\">Voided</span></td>")) << body;
    // KAPANDI is the label of a tab that was settled by paying, which neither of these was.
    EXPECT_FALSE(has(body, "KAPANDI"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM customer_tabs WHERE status = 'open'"), 0);
}

TEST_F(Pages, ReportsWindowAndRights) {
    // The dates are given the wrong way round, and the page swaps them instead of showing an empty
    // window.
    auto body = page("/reports?range=custom&from=2026-03-10&to=2026-03-01");
    EXPECT_TRUE(has(body, "name=\"from\" value=\"2026-03-01\""));
    EXPECT_TRUE(has(body, "name=\"to\" value=\"2026-03-10\""));
    EXPECT_TRUE(has(body, "id=\"rp-custom-toggle\" class=\"btn btn-primary\">Özel"));
    EXPECT_TRUE(has(body, "id=\"rp-custom-form\" class=\"rp-custom\">"));  // shown

    // Range names are case sensitive: TODAY is unknown and falls back to the last month, with the
    // custom form hidden.
    body = page("/reports?range=TODAY");
    EXPECT_TRUE(has(body, "class=\"btn btn-primary\">Son 1 Ay</a>"));
    EXPECT_TRUE(has(body, "class=\"rp-custom\" hidden>"));
    EXPECT_TRUE(has(body, "<span>Total Orders</span><strong>0</strong>"));
    // With no orders there is nothing to divide by, and the average must still come out as zero.
    EXPECT_TRUE(has(body, "<span>Average Basket</span><strong>$0.00</strong>"));
    EXPECT_TRUE(has(body, "No closed payments yet."));
    EXPECT_TRUE(has(body, "No sold items yet."));
    EXPECT_TRUE(has(body, "<title>Korvel - Reports &amp; Cloud Sync</title>"));

    EXPECT_TRUE(redirects_to(get("/reports", "Mutfak"), "/kds"));
    EXPECT_TRUE(redirects_to(get("/reports", "Kasiyer"), "/"));
    EXPECT_EQ(get("/reports?range=a&range=b").status, 400);
}

TEST_F(Pages, ReportsFigures) {
    const std::int64_t table = insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('Bahçe', 'Z', 2)");
    // Both created_at values of this sale are just 'x', so the order's updated_at is the only date
    // that can place it in March.
    const std::int64_t order = insert(
        "INSERT INTO orders (table_id, status, server_name, payment_method, total_cents, discount_cents, "
        "created_at, updated_at) VALUES (?1, 'closed', 'Ece', 'Kredi Kartı', 3000, 200, 'x', "
        "'2026-03-05T10:00:00Z')", table);
    insert("INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
           "VALUES (?1, 'Kredi Kartı', 3000, 'x')", order);
    // The refunded order adds to the refunds, 1 ($9.00), but not to the order count or the
    // revenue: Ece's row stays at one order and $30.00 although both orders are hers.
    insert("INSERT INTO orders (table_id, status, server_name, total_cents, created_at, updated_at) "
           "VALUES (?1, 'refunded', 'Ece', 900, 'x', '2026-03-06T10:00:00Z')", table);
    auto body = page("/reports?range=custom&from=2026-03-01&to=2026-03-31", "Muhasebe");
    for (const char* part : {
             "<span>Total Orders</span><strong>1</strong>",
             "<span>Refunds / Discounts</span><strong>1 ($9.00) &bull; -$2.00</strong>",
             "<span>Credit / Debit Card</span><strong>$30.00</strong>",
             "<td>Kredi Kartı</td><td>1</td><td class=\"rp-green\">$30.00</td>",
             "<a href=\"/receipt/",
             "<td>Ece</td><td>1</td><td>$30.00</td><td>0</td><td>1</td>",
             "data-revenue=\"$30.00\"",
         })
        EXPECT_TRUE(has(body, part)) << part;
    // A month without discounts shows none, not a minus before zero.
    EXPECT_TRUE(has(page("/reports?range=custom&from=2026-04-01&to=2026-04-30", "Muhasebe"),
                    "<span>Refunds / Discounts</span><strong>0 ($0.00) &bull; $0.00</strong>"));
}

}  // namespace
}  // namespace korvel::cash_test
