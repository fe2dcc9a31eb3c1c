// The print routes, the printers tab's form posts and the routing rule save, over HTTP against
// the real server.
#include <gtest/gtest.h>

#include "db/orders.hpp"
#include "printer/print_job.hpp"
#include "printer/tickets.hpp"
#include "printing_server.hpp"
#include "routes/settings/printers/printers.hpp"
#include "support/fake_printer.hpp"
#include "util/strings.hpp"

namespace korvel::printing_test {
namespace {

// These bytes stand before the text of every raw ticket that goes to a network printer. A ticket
// sent through lp carries neither them nor the trailer, as the "content" checks below show.
const std::string kHeader("\x1B\x40\x1B\x74\x0D", 5);
// The length is given because the last byte is NUL: built from the bare literal, the string would
// end after seven bytes and the comparisons with a captured job would fail.
const std::string kTrailer("\n\n\n\n\x1D\x56\x42\x00", 8);

// One server and its database serve the whole suite, while GoogleTest builds a new fixture object
// for each test. The constructor therefore puts the shared rows back to a known state before each
// test. What it does not reset, such as kitchen_stations or a renamed table, a test has to restore
// itself.
class PrintingRoutes : public ::testing::Test {
protected:
    // Static because SetUpTestSuite runs before any fixture object exists; inline so that the
    // definition can stay in the class.
    static inline PrintingServer* s = nullptr;
    static void SetUpTestSuite() { s = new PrintingServer(); }
    static void TearDownTestSuite() {
        delete s;
        s = nullptr;
    }

    PrintingRoutes() {
        // Garson has can_pos and can_settings at 0 but can_online at 1, which the refusal test
        // relies on. The fixed ids are written with INSERT OR REPLACE, so the table and the two
        // menu items return to these values even after a test has changed them, for example the
        // station of item 990002.
        s->exec(
            "DELETE FROM printers; DELETE FROM receipt_routing_rules; DELETE FROM order_items;"
            "DELETE FROM order_payments; DELETE FROM orders; DELETE FROM online_orders;"
            "DELETE FROM staff_members WHERE name <> 'Yönetici';"
            "INSERT INTO staff_members (name, role, pin, can_pos, can_online, can_kds, can_reports, "
            "  can_settings) VALUES ('Garson', 'Waiter', '', 0, 1, 1, 0, 0);"
            "INSERT OR REPLACE INTO tables_rooms (id, name, zone, seats) VALUES (900, 'Teras 1', 'Hall', 4);"
            "INSERT OR REPLACE INTO menu_items (id, name, category, price_cents, station) VALUES "
            "  (990001, 'Çay', 'Sıcak', 1500, 'Bar'), (990002, 'Köfte', 'Ana', 12000, 'Kitchen');"
            "UPDATE printer_settings SET receipt_printer_name = 'x', paper_width = '80mm', "
            "  kitchen_printer_ip = '', auto_print = 0, auto_print_kitchen = 1, auto_print_online = 1;");
    }

    void printer(const std::string& name, const std::string& role, bool active = true) {
        s->run("INSERT INTO printers (name, role, active) VALUES (?1, ?2, ?3)", name, role, active);
    }
    // A closed order of table 900 with a bar line and a kitchen line.
    std::int64_t paid_order() {
        // The lines come to 2 x 15.00 + 1 x 120.00 = 150.00 before anything is added. The id is
        // fixed at 77 so that tests can write it straight into their paths.
        s->exec(
            "INSERT INTO orders (id, table_id, status, server_name, note, payment_method, created_at, "
            "  updated_at) VALUES (77, 900, 'closed', 'Mert', 'Hızlı', 'Cash', "
            "  '2026-01-05T09:00:00Z', '2026-01-05T09:00:00Z');"
            "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, quantity) "
            "  VALUES (77, 990001, 'Çay', 1500, 2), (77, 990002, 'Köfte', 12000, 1);");
        return 77;
    }
    // For the test that renames order_items away: paid_order() would fail there on its second
    // insert.
    void paid_order_without_lines() {
        s->exec(
            "INSERT INTO orders (id, table_id, status, server_name, created_at, updated_at) "
            "VALUES (77, 900, 'closed', 'Mert', '2026-01-05T09:00:00Z', '2026-01-05T09:00:00Z')");
    }
    // The total is 4000 cents whatever the items say, so callers pass one line of 40.00 to keep
    // the two in step. The JSON is bound as a parameter and needs no SQL quoting.
    void online_order(std::int64_t id, const std::string& items_json) {
        s->run(
            "INSERT INTO online_orders (id, order_type, customer_name, customer_phone, delivery_address, "
            "note, status, payment_method, subtotal_cents, tax_cents, total_cents, items_json, "
            "created_at, updated_at) VALUES (?1, 'Pickup', 'Deniz', '0555', '', '', 'new', 'Card', "
            "0, 0, 4000, ?2, '2026-01-05T09:00:00Z', '2026-01-05T09:00:00Z')",
            id, items_json);
    }
};

using testsupport::FakePrinter;

TEST_F(PrintingRoutes, ReceiptDirect) {
    // No printer exists yet either, so the 404 shows that this route looks for the order first.
    // The online route below checks in the opposite order.
    auto r = s->post("/api/orders/77/print-receipt");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"message":"Receipt not found","ok":false})");

    paid_order();
    r = s->post("/api/orders/77/print-receipt");
    // A missing printer is not an HTTP error: the status stays 200, and a caller has to read "ok"
    // and "no_printer" in the body.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body,
              R"({"message":"No active Receipt printer connected! Please add and activate a Windows printer in Settings -> Printers.","no_printer":true,"ok":false})");

    FakePrinter fake;
    printer(fake.address(), "Receipt");
    // This name is not an address, so the job goes through lp. It counts towards "printed":2, but
    // the fake printer receives only one job.
    printer("Kasa Yazıcısı", "Receipt");
    r = s->post("/api/orders/77/print-receipt");
    EXPECT_EQ(r.body, R"({"ok":true,"printed":2})");
    auto got = fake.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    // The expected text comes from the server's own loader and formatter, so the comparison below
    // checks the framing and the encoding, not the layout. The TOTAL line after it pins down real
    // content.
    auto order = db::load_receipt_order(s->db, 77);
    ASSERT_TRUE(order);
    EXPECT_EQ(got[0], kHeader + printer::to_cp857(printer::receipt_text(*order)) + kTrailer);
    // The lines add up to 150.00 and the ticket shows 165.00, which is 15.00 or ten percent more.
    EXPECT_NE(got[0].find("TOTAL: T165.00\n"), std::string::npos);

    // The system printer got the same ticket through lp, and its file is gone.
    ASSERT_TRUE(s->wait_log("Sent print job to Windows printer 'Kasa Yazıcısı'"));
    // Read only after the log line has been seen; before that the lp run may not have finished and
    // the files could be absent or stale.
    auto args = read_file(s->lp_dir / "args");
    // rfind with position 0 is a prefix test. Only the start of the temporary file's path is
    // known, so the rest of it is left open. The "--" ends the options, so that what follows is
    // taken as a file name.
    EXPECT_EQ(args.rfind("-d\nKasa Yazıcısı\n--\n" + (s->tmp / "korvel_print_").string(), 0), 0u) << args;
    EXPECT_EQ(read_file(s->lp_dir / "content"), printer::receipt_text(*order));
    EXPECT_TRUE(fs::is_empty(s->tmp));

    // Unpaid orders print the same way.
    s->exec("UPDATE orders SET status = 'open' WHERE id = 77");
    EXPECT_EQ(s->post("/api/orders/77/print-receipt").body, R"({"ok":true,"printed":2})");
}

TEST_F(PrintingRoutes, KitchenDirect) {
    const std::string missing = R"({"message":"Sipariş veya ürün bulunamadı.","ok":false})";
    auto r = s->post("/api/orders/77/print-kitchen");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, missing);

    paid_order();
    r = s->post("/api/orders/77/print-kitchen");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              R"({"message":"Aktif mutfak yazıcısı bulunamadı! Ayarlar -> Yazıcılar bölümünden mutfak yazıcısı ekleyin.","no_printer":true,"ok":false})");

    FakePrinter fake;
    printer(fake.address(), "Kitchen");
    r = s->post("/api/orders/77/print-kitchen");
    EXPECT_EQ(r.body, R"({"ok":true,"printed":1})");
    auto got = fake.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    // Only the Kitchen line: no printer has the Bar role.
    EXPECT_EQ(got[0], kHeader + printer::to_cp857("======= KITCHEN TICKET =======\n"
                                                  "Order #77 | Teras 1\n"
                                                  "Server: Mert\n"
                                                  "ORDER NOTE: Hızlı\n"
                                                  "------------------------------\n"
                                                  "1x Köfte\n"
                                                  "==============================\n\n\n") +
                          kTrailer);

    // An order that exists but has no lines gets the same 404 and message as an order that does
    // not exist.
    s->exec("DELETE FROM order_items WHERE order_id = 77");
    r = s->post("/api/orders/77/print-kitchen");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, missing);
}

TEST_F(PrintingRoutes, OnlineTicket) {
    const std::string no_kitchen =
        R"({"message":"No active Kitchen printer connected! Add and activate one in Settings -> Printers.","no_printer":true,"ok":false})";
    // Without a Kitchen printer nothing else counts, not even whether the order exists.
    printer("Bar1", "Bar");
    // A routing rule with a target does not make up for the missing Kitchen printer, and neither
    // does the Bar printer above.
    s->exec("INSERT INTO receipt_routing_rules (ticket_type, target_printer) VALUES ('online', 'T')");
    auto r = s->post("/api/online/5/print");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, no_kitchen);

    FakePrinter fake;
    // With the rule gone and a Kitchen printer present, the only thing still missing is order 5
    // itself, so the answer turns into a 404.
    s->exec("DELETE FROM printers; DELETE FROM receipt_routing_rules");
    printer(fake.address(), "Kitchen");
    r = s->post("/api/online/5/print");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"ok":false})");

    // The only item belongs to Bar and the only printer to Kitchen. The Kitchen printer does not
    // take over the item, so nothing is printed and the message differs from the one for no
    // Kitchen printer at all.
    online_order(5, R"([{"name":"Latte","options_text":"","station":"Bar","quantity":1,"unit_price_cents":4000,"line_total":"40.00"}])");
    r = s->post("/api/online/5/print");
    EXPECT_EQ(r.body, R"({"message":"No active Kitchen or Bar printer connected for these items!","no_printer":true,"ok":false})");

    online_order(6, R"([{"name":"Burger","options_text":"","station":"Kitchen","quantity":1,"unit_price_cents":4000,"line_total":"40.00"}])");
    r = s->post("/api/online/6/print");
    EXPECT_EQ(r.body, R"({"ok":true,"printed":1})");
    auto got = fake.wait_for(1);
    // Exactly one job, so the earlier request for order 5 sent nothing to this printer.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("=== ONLINE PICKUP [KITCHEN] #6 ===\n"), std::string::npos);
    EXPECT_NE(got[0].find("Total: T40.00 (Card)\n"), std::string::npos);
}

// The separators and punctuation the tickets carry (options joined with " • ", a
// marketplace's payment text, a typed ellipsis or dash) print as the code page's close forms.
TEST_F(PrintingRoutes, TicketsPrintCloseFormsRatherThanQuestionMarks) {
    FakePrinter fake;
    printer(fake.address(), "Kitchen");
    paid_order();
    s->exec("UPDATE order_items SET options_text = 'Orta Boy Menü • Kola (33 cl.)', "
            "item_note = 'Az pişmiş… “acısız” – hemen' WHERE order_id = 77 AND menu_item_id = 990002");
    ASSERT_EQ(s->post("/api/orders/77/print-kitchen").body, R"({"ok":true,"printed":1})");
    online_order(6, R"([{"name":"Dürüm","options_text":"Lavaş • Acılı","station":"Kitchen","quantity":1,"unit_price_cents":4000,"line_total":"40.00"}])");
    s->exec("UPDATE online_orders SET payment_method = 'Getir Yemek • Getir Online' WHERE id = 6");
    ASSERT_EQ(s->post("/api/online/6/print").body, R"({"ok":true,"printed":1})");

    auto got = fake.wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    // The two jobs are told apart by their heading, so the test does not depend on the order in
    // which the fake printer lists them.
    std::string kitchen = got[0].find("KITCHEN TICKET") != std::string::npos ? got[0] : got[1];
    std::string online = got[0].find("KITCHEN TICKET") != std::string::npos ? got[1] : got[0];
    // The expected bytes are written out instead of calling to_cp857, so a wrong mapping cannot
    // hide on both sides: ü is 81, ş is 9F, ı is 8D and the bullet becomes the middle dot FA. A
    // hex escape swallows any hex digits after it, so a text where a letter from a to f follows
    // one needs a split literal.
    EXPECT_NE(kitchen.find("   > Orta Boy Men\x81 \xFA Kola (33 cl.)\n"), std::string::npos) << kitchen;
    EXPECT_NE(kitchen.find("   * NOTE: Az pi\x9Fmi\x9F... \"ac\x8Ds\x8Dz\" - hemen\n"),
              std::string::npos) << kitchen;
    EXPECT_NE(online.find("   [Lava\x9F \xFA Ac\x8Dl\x8D]\n"), std::string::npos) << online;
    EXPECT_NE(online.find("(Getir Yemek \xFA Getir Online)\n"), std::string::npos) << online;
    // None of the texts contains a question mark, so one in a job would mean a character that was
    // replaced for lack of a close form.
    for (const auto& job : got) EXPECT_EQ(job.find('?'), std::string::npos) << job;
}

// A station's printer follows its rename, so the next ticket still prints; a station that a
// printer prints for is not deleted, and the page says why in its language.
TEST_F(PrintingRoutes, RenamedStationKeepsItsPrinter) {
    FakePrinter fake;
    // The constructor does not clear kitchen_stations; the delete at the end of this test is what
    // removes the row again.
    s->exec("INSERT INTO kitchen_stations (name) VALUES ('Izgara');"
            "UPDATE menu_items SET station = 'Izgara' WHERE id = 990002");
    printer(fake.address(), "Izgara");
    printer("Bar1", "Bar");
    const std::int64_t izgara = s->number("SELECT id FROM kitchen_stations WHERE name = 'Izgara'");
    const std::string id = std::to_string(izgara);
    // The form body is percent-encoded UTF-8: %C5%9F is ş and %C4%B1 is ı, which gives "Ocakbaşı".
    auto r = s->post_form("/settings/stations/rename", "id=" + id + "&name=Ocakba%C5%9F%C4%B1");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/settings?tab=menu&open_stations=1");
    // Printers and menu items refer to a station by its name, not its id, so a rename has to
    // change both tables or the station's tickets would lose their printer. The Bar printer's role
    // must stay as it was.
    EXPECT_EQ(s->text("SELECT group_concat(role) FROM printers ORDER BY id"), "Ocakbaşı,Bar");
    EXPECT_EQ(s->text("SELECT station FROM menu_items WHERE id = 990002"), "Ocakbaşı");

    paid_order();
    // Two tickets: the köfte goes to the fake printer and the tea to "Bar1" through lp, so the
    // fake printer sees one job.
    ASSERT_EQ(s->post("/api/orders/77/print-kitchen").body, R"({"ok":true,"printed":2})");
    auto got = fake.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find(printer::to_cp857("======= OCAKBAŞI TICKET =======\n")), std::string::npos);
    EXPECT_NE(got[0].find(printer::to_cp857("1x Köfte\n")), std::string::npos);

    // Another station's name is refused in words; so is deleting the station the printer
    // prints for, in Turkish or English as the page is.
    r = s->post_form("/settings/stations/rename", "id=" + id + "&name=Bar");
    EXPECT_EQ(r.header("Location"),
              "/settings?tab=menu&open_stations=1&err=" +
                  util::percent_encode("\"Bar\" adında bir istasyon zaten var."));
    EXPECT_EQ(s->text("SELECT name FROM kitchen_stations WHERE id = " + id), "Ocakbaşı");
    r = s->post("/settings/stations/" + id + "/delete");
    // value_or keeps a response without a Location header a failed check instead of an access to
    // an empty optional.
    EXPECT_NE(r.header("Location").value_or("").find("&err="), std::string::npos);
    EXPECT_NE(r.header("Location").value_or("").find(util::percent_encode(fake.address())), std::string::npos);
    // The language travels in a cookie, so it is appended to the session's cookie header and the
    // request is sent without the post helper. The requests before this one carry no language
    // cookie, and the rename above was refused in Turkish.
    auto cookies = s->session();
    cookies.second += "; korvel_lang=en";
    r = testsupport::http_request(s->url, "POST", "/settings/stations/" + id + "/delete", "", {cookies});
    EXPECT_EQ(r.header("Location"),
              "/settings?tab=menu&open_stations=1&err=" +
                  util::percent_encode("Printer " + fake.address() +
                                       " prints the tickets of station \"Ocakbaşı\". Give it "
                                       "another role before deleting the station."));
    EXPECT_EQ(s->number("SELECT COUNT(*) FROM kitchen_stations WHERE id = " + id), 1);

    // Once the printer has another role the station goes, its items to the first station.
    s->exec("UPDATE printers SET role = 'Kitchen' WHERE role = 'Ocakbaşı'");
    r = s->post("/settings/stations/" + id + "/delete");
    EXPECT_EQ(r.header("Location"), "/settings?tab=menu&open_stations=1");
    EXPECT_EQ(s->number("SELECT COUNT(*) FROM kitchen_stations WHERE id = " + id), 0);
    EXPECT_EQ(s->text("SELECT station FROM menu_items WHERE id = 990002"),
              s->text("SELECT name FROM kitchen_stations ORDER BY id LIMIT 1"));
}

TEST_F(PrintingRoutes, StaffWithoutTheRightIsRefused) {
    paid_order();
    FakePrinter fake;
    // Both printers lead to the same fake one and order 77 exists, so a receipt or kitchen request
    // that got past the permission check would print where the test can see it.
    printer(fake.address(), "Kitchen");
    printer(fake.address(), "Receipt");
    for (const char* path : {"/api/orders/77/print-receipt", "/api/orders/77/print-kitchen",
                             "/api/online/6/print"}) {
        // Online order 6 does not exist and Garson has can_online, yet the answer is 403: the
        // right is checked before the order is looked up, and can_online alone does not allow
        // printing.
        auto r = s->post(path, "Garson");
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_EQ(r.body, "") << path;
    }
    std::int64_t id = s->number("SELECT MIN(id) FROM printers");
    const std::string p = "/settings/printers/" + std::to_string(id);
    struct Form {
        std::string path, body;
    };
    for (const Form& f : {Form{"/settings/printers", "receipt_printer_name=a&paper_width=A4&kitchen_printer_ip="},
                          Form{"/settings/printers/add", "name=X&role=Bar&paper_width=80mm"},
                          Form{p + "/toggle", ""}, Form{p + "/delete", ""}, Form{p + "/test", ""}}) {
        auto r = s->post_form(f.path, f.body, "Garson");
        EXPECT_EQ(r.status, 403) << f.path;
        // The form routes refuse with a plain sentence and no Content-Type, while the JSON routes
        // refuse with an empty body.
        EXPECT_EQ(r.body, "Manager access required") << f.path;
        EXPECT_FALSE(r.header("Content-Type").has_value()) << f.path;
    }
    auto r = s->post_json("/settings/printers/routing", R"({"ticket_type":"kitchen"})", "Garson");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "");

    EXPECT_EQ(s->number("SELECT COUNT(*) FROM printers WHERE active = 1"), 2);
    EXPECT_EQ(s->number("SELECT COUNT(*) FROM receipt_routing_rules"), 0);
    EXPECT_EQ(s->text("SELECT paper_width FROM printer_settings"), "80mm");
    // That nothing was printed can only be shown by waiting: the call gives a stray job 300 ms to
    // arrive.
    EXPECT_TRUE(fake.wait_for(1, 300ms).empty()) << "a refused request printed";

    // Without a business session the gate answers first.
    auto anon = testsupport::http_request(s->url, "POST", "/api/orders/77/print-receipt");
    EXPECT_EQ(anon.status, 401);
}

TEST_F(PrintingRoutes, PrinterSettingsForm) {
    // One form and what must be stored after it: the width and the three automatic print flags for
    // receipt, kitchen and online. "sent" is set only for a width that is refused, and it also
    // decides which redirect is expected.
    struct Case {
        std::string form;
        std::string width;
        std::int64_t a, k, o;
        std::optional<std::string> sent = std::nullopt;  // a width not taken as sent
    };
    // Decoded, the name has a space on each side and the address a leading tab and a trailing
    // space. Both must be stored trimmed, as the check after the loop shows.
    const std::string fields = "receipt_printer_name=+Front+&kitchen_printer_ip=%0910.0.0.4+";
    // A flag counts as on when its field is present, even with an empty value, and as off when it
    // is absent. The width must match exactly: "a4" and " 80mm" are refused, though the second
    // would be valid once trimmed.
    const Case cases[] = {
        {fields + "&paper_width=A4", "A4", 0, 0, 0},
        {fields + "&paper_width=58mm&auto_print=", "58mm", 1, 0, 0},
        {fields + "&paper_width=a4&auto_print_kitchen=on&auto_print_online=1", "80mm", 0, 1, 1, "a4"},
        {fields + "&paper_width=+80mm", "80mm", 0, 0, 0, " 80mm"},
        {fields + "&paper_width=", "80mm", 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        auto r = s->post_form("/settings/printers", c.form);
        EXPECT_EQ(r.status, 303) << c.form;
        // A width the printers do not have is stored as 80 mm, and the page says so.
        const std::string said = "Kağıt genişliği 58mm, 80mm veya A4 olmalı; “" + c.sent.value_or("") +
                                 "” yerine 80mm kaydedildi.";
        EXPECT_EQ(r.header("Location"), c.sent ? "/settings?tab=printers&err=" + util::percent_encode(said)
                                               : "/settings?tab=printers");
        EXPECT_EQ(s->text("SELECT paper_width FROM printer_settings"), c.width) << c.form;
        // The three flags are packed into one number so that a single query checks them: 0, 1, 1
        // gives 11.
        EXPECT_EQ(s->number("SELECT auto_print * 100 + auto_print_kitchen * 10 + auto_print_online "
                            "FROM printer_settings"),
                  c.a * 100 + c.k * 10 + c.o)
            << c.form;
    }
    EXPECT_EQ(s->text("SELECT receipt_printer_name || '|' || kitchen_printer_ip FROM printer_settings"),
              "Front|10.0.0.4");

    // A field that is left out is an error, whereas the empty one in the next request is accepted
    // and clears the stored value.
    auto r = s->post_form("/settings/printers", "receipt_printer_name=a&paper_width=A4");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Parse error: missing field `kitchen_printer_ip`");
    r = s->post_form("/settings/printers", "receipt_printer_name=&paper_width=A4&kitchen_printer_ip=");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(s->text("SELECT receipt_printer_name || '|' || kitchen_printer_ip FROM printer_settings"), "|");
}

TEST_F(PrintingRoutes, AddToggleDeletePrinters) {
    // A blank name and a width the printers do not have add nothing, and say why.
    auto r = s->post_form("/settings/printers/add", "name=+++&role=Bar&paper_width=80mm");
    EXPECT_EQ(r.header("Location"),
              "/settings?tab=printers&err=" + util::percent_encode("Yazıcı adı boş olamaz."));
    r = s->post_form("/settings/printers/add", "name=Bar&role=Bar&paper_width=-5");
    EXPECT_EQ(r.header("Location"),
              "/settings?tab=printers&err=" +
                  util::percent_encode("Kağıt genişliği 58mm, 80mm veya A4 olmalı; “-5” kaydedilmedi."));
    EXPECT_EQ(s->number("SELECT COUNT(*) FROM printers"), 0);
    // Unlike the settings form above, this route trims the width before checking it. The role is
    // trimmed too but keeps its case, so "kitchen" is stored in lower case.
    EXPECT_EQ(s->post_form("/settings/printers/add", "name=+Bar+TM+&role=+kitchen+&paper_width=+80mm").status, 303);
    // The same name as the first printer once trimmed: names need not be unique, and this adds a
    // second row.
    EXPECT_EQ(s->post_form("/settings/printers/add", "name=Bar+TM&role=Bar&paper_width=58mm").status, 303);
    EXPECT_EQ(s->text("SELECT group_concat(name || '/' || role || '/' || paper_width || '/' || active, ';') "
                      "FROM printers ORDER BY id"),
              "Bar TM/kitchen/80mm/1;Bar TM/Bar/58mm/1");
    EXPECT_EQ(s->post_form("/settings/printers/add", "name=x&role=Bar").status, 400);

    std::int64_t id = s->number("SELECT MIN(id) FROM printers");
    const std::string p = "/settings/printers/" + std::to_string(id);
    // From 7 the toggle must reach 1, so it cannot be a plain negation, which would give 0, or 1
    // minus the value, which would give -6. The next two calls show 1 to 0 and 0 to 1.
    s->run("UPDATE printers SET active = 7 WHERE id = ?1", id);
    r = s->post_form(p + "/toggle", "");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/settings?tab=printers");
    EXPECT_EQ(s->number("SELECT active FROM printers WHERE id = " + std::to_string(id)), 1);
    s->post_form(p + "/toggle", "");
    EXPECT_EQ(s->number("SELECT active FROM printers WHERE id = " + std::to_string(id)), 0);
    s->post_form(p + "/toggle", "");
    EXPECT_EQ(s->number("SELECT active FROM printers WHERE id = " + std::to_string(id)), 1);

    // An unknown number redirects as usual and changes nothing, while an id that is not a number
    // gets a 404.
    EXPECT_EQ(s->post_form("/settings/printers/99999/toggle", "").status, 303);
    EXPECT_EQ(s->post_form("/settings/printers/abc/toggle", "").status, 404);
    EXPECT_EQ(s->post_form(p + "/delete", "").status, 303);
    EXPECT_EQ(s->number("SELECT COUNT(*) FROM printers"), 1);
}

TEST_F(PrintingRoutes, TestPrint) {
    FakePrinter fake;
    printer("tcp://" + fake.address(), "Receipt", false);  // inactive printers are tested too
    std::int64_t id = s->number("SELECT MAX(id) FROM printers");
    auto r = s->post_form("/settings/printers/" + std::to_string(id) + "/test", "");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/settings?tab=printers");
    auto got = fake.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], kHeader + "=== KORVEL TEST PRINT ===\nPrinter: tcp://" + fake.address() +
                          "\nStatus: OK\n\n\n" + kTrailer);
    EXPECT_TRUE(s->wait_log("Sent raw ESC/POS print job to '" + fake.address() + "'"));

    // A system printer name goes through lp, untrimmed.
    printer(" Ofis ", "Receipt");
    id = s->number("SELECT MAX(id) FROM printers");
    s->post_form("/settings/printers/" + std::to_string(id) + "/test", "");
    ASSERT_TRUE(s->wait_log("Sent print job to Windows printer ' Ofis '"));
    // There are two spaces after "Printer:", one from the template and one from the untrimmed
    // name.
    EXPECT_EQ(read_file(s->lp_dir / "content"), "=== KORVEL TEST PRINT ===\nPrinter:  Ofis \nStatus: OK\n\n\n");

    EXPECT_EQ(s->post_form("/settings/printers/424242/test", "").status, 303);
    // Asking for two jobs makes the call wait out its 300 ms, so a job wrongly sent for the
    // unknown printer would be counted.
    EXPECT_TRUE(fake.wait_for(2, 300ms).size() == 1u);

    // The name is typed in the settings: on the ticket it stays one line.
    EXPECT_EQ(routes::settings::test_print_text("Ofis\r\nStatus: FAIL\x1B@" + std::string(40, ' ') + "x"),
              "=== KORVEL TEST PRINT ===\nPrinter: Ofis Status: FAIL@ x\nStatus: OK\n\n\n");
}

TEST_F(PrintingRoutes, RoutingRuleSave) {
    // Writes every rule as [type]target|style|flags|matrix, sorted by type, where the two flag
    // digits are split_by_category and print_other_items. The lambda needs no capture because s is
    // a static member.
    auto row = [] {
        return s->text(
            "SELECT group_concat(r, ';') FROM (SELECT '[' || ticket_type || ']' || target_printer || "
            "'|' || layout_style || '|' || split_by_category || print_other_items || '|' || "
            "category_matrix_json AS r FROM receipt_routing_rules ORDER BY ticket_type)");
    };
    // Only ticket_type is required. The rest falls back to no target, the "table" style, both
    // flags on and an empty matrix.
    auto r = s->post_json("/settings/printers/routing", R"({"ticket_type":"kitchen"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(row(), "[kitchen]|table|11|{}");

    // The type and the target are trimmed, the unknown "extra" field is ignored, and the matrix is
    // stored with its keys sorted, so Kahve comes before Tatlılar although it was sent second.
    r = s->post_json("/settings/printers/routing",
                     R"({"category_matrix":{"Tatlılar::2":false,"Kahve::3":true},"ticket_type":" kitchen ",)"
                     R"("target_printer":" tcp://10.0.0.5 ","layout_style":"classic","split_by_category":false,)"
                     R"("print_other_items":false,"extra":[1]})");
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(row(), R"([kitchen]tcp://10.0.0.5|classic|00|{"Kahve::3":true,"Tatlılar::2":false})");

    // A second save replaces the whole rule: no matrix means an empty one.
    s->post_json("/settings/printers/routing", R"({"ticket_type":"kitchen","layout_style":"Classic"})");
    EXPECT_EQ(row(), "[kitchen]|table|11|{}");
    // A blank type is accepted and trimmed to an empty one, which gets its own row next to the
    // kitchen rule.
    s->post_json("/settings/printers/routing", R"({"ticket_type":"  "})");
    EXPECT_EQ(row(), "[]|table|11|{};[kitchen]|table|11|{}");

    // In turn: no ticket_type, a number where the matrix needs a boolean, a string for a flag,
    // null for a target that could have been left out, and text that is not JSON.
    for (const char* bad : {R"({"target_printer":"x"})", R"({"ticket_type":"online","category_matrix":{"a::1":1}})",
                            R"({"ticket_type":"online","split_by_category":"yes"})",
                            R"({"ticket_type":"online","target_printer":null})", "not json"}) {
        r = s->post_json("/settings/printers/routing", bad);
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.body.rfind("Json deserialize error: ", 0), 0u) << r.body;
    }
    EXPECT_EQ(s->number("SELECT COUNT(*) FROM receipt_routing_rules WHERE ticket_type = 'online'"), 0);
}

TEST_F(PrintingRoutes, DatabaseFailures) {
    // Without a Kitchen printer the online route would answer before it ever read online_orders,
    // and the failure below would not be reached.
    printer("K1", "Kitchen");
    // JSON routes answer 500 with the error's text.
    s->exec("ALTER TABLE online_orders RENAME TO online_orders_away");
    auto r = s->post("/api/online/5/print");
    s->exec("ALTER TABLE online_orders_away RENAME TO online_orders");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("no such table: online_orders"), std::string::npos) << r.body;

    s->exec("ALTER TABLE order_items RENAME TO order_items_away");
    paid_order_without_lines();
    r = s->post("/api/orders/77/print-kitchen");
    s->exec("ALTER TABLE order_items_away RENAME TO order_items");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("no such table"), std::string::npos) << r.body;

    s->exec("ALTER TABLE receipt_routing_rules RENAME TO rules_away");
    r = s->post_json("/settings/printers/routing", R"({"ticket_type":"kitchen"})");
    s->exec("ALTER TABLE rules_away RENAME TO receipt_routing_rules");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("no such table: receipt_routing_rules"), std::string::npos) << r.body;
    EXPECT_FALSE(r.header("Content-Type").has_value());

    // Form posts still send the browser back to the tab.
    s->exec("ALTER TABLE printers RENAME TO printers_away");
    for (const char* path : {"/settings/printers/add", "/settings/printers/1/toggle",
                             "/settings/printers/1/delete", "/settings/printers/1/test"}) {
        // One body serves all four paths; it holds the fields the add route requires, so that
        // route gets past form parsing and fails at the database. The redirect carries no err
        // parameter, so the page is not told of the failure.
        r = s->post_form(path, "name=X&role=Bar&paper_width=80mm");
        EXPECT_EQ(r.status, 303) << path;
        EXPECT_EQ(r.header("Location"), "/settings?tab=printers") << path;
    }
    s->exec("ALTER TABLE printers_away RENAME TO printers");
}

}  // namespace
}  // namespace korvel::printing_test
