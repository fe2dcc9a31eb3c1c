// The Z report text, and its printing over HTTP to fake network printers.
#include <chrono>
#include <thread>

#include "cash_server.hpp"
#include "printer/print_job.hpp"
#include "routes/cash_register/z_report.hpp"
#include "support/fake_printer.hpp"
#include "util/time.hpp"

namespace korvel::cash_test {
namespace {

using routes::cash_register::ZReportFigures;
using routes::cash_register::z_report_text;

// Checks the end-of-day report at two levels: z_report_text as a plain function fed with figures
// filled in by hand, then the same text as it reaches fake network printers after a POST to
// /cash-register/print-z. The HTTP tests put orders, payments, shifts, printers and routing rules
// into the server's database, post, wait for the ticket and cut off its frame before comparing.
// Rows must be in place before the post that is meant to see them. A fake printer keeps its
// tickets for the length of a test, so each further print to it waits for one ticket more than the
// last.
TEST(ZReportText, WithShiftAndPaymentBreakdown) {
    ZReportFigures f;
    f.venue_name = "Kafe Ada";
    f.currency = "₺";
    f.report_time = "2026-03-01 23:10";
    // The amounts arrive as finished strings and the report does no sums: 500.00 + 0.00 + 120.50 -
    // 10.00 would be 610.50, yet the expected cash of -5.00 is printed as handed over.
    f.shift = db::ShiftSummary{7, "Ayşe", "500.00", "120.50", "0.00", "10.00", "-5.00", ""};
    f.closed_orders = 12;
    f.closed_total = "1500.00";
    // Names are padded to 16 characters and counts to two digits. The padding counts characters,
    // not UTF-8 bytes: "Açık Hesap" has 10 characters in 12 bytes and gets 6 blanks, where
    // counting bytes would give 4 and shift the column.
    f.payments = {{"Açık Hesap", 3, "900.00"},
                  {"Yemek Kartı Sodexo X", 123, "500.00"},  // 20 characters: written whole
                  {"Cash", 9, "100.00"}};
    // The signs of cash in and cash out belong to the layout and stand before the currency symbol
    // (+₺, -₺), while a negative amount brings its own minus after it (₺-5.00). The closing
    // newlines end the last rule and leave two empty lines.
    EXPECT_EQ(z_report_text(f),
              "========= Kafe Ada =========\n"
              "         Z-RAPORU / GUN SONU\n"
              "Tarih: 2026-03-01 23:10\n"
              "--------------------------------\n"
              "Vardiya #7 | Ayşe\n"
              "Acilis Nakit : ₺500.00\n"
              "Nakit Satis  : ₺120.50\n"
              "Kasa Girisi  : +₺0.00\n"
              "Kasa Cikisi  : -₺10.00\n"
              "Beklenen Kasa: ₺-5.00\n"
              "--------------------------------\n"
              "Kapanan Siparis: 12\n"
              "Toplam Ciro    : ₺1500.00\n"
              "--------------------------------\n"
              "Odeme Kirilimi:\n"
              "  Açık Hesap       ( 3) ₺900.00\n"
              "  Yemek Kartı Sodexo X (123) ₺500.00\n"
              "  Cash             ( 9) ₺100.00\n"
              "================================\n\n\n");
}

TEST(ZReportText, WithoutShiftOrSales) {
    ZReportFigures f;
    f.report_time = "2026-03-01 08:00";
    EXPECT_EQ(z_report_text(f),
              "========= Korvel =========\n"
              "         Z-RAPORU / GUN SONU\n"
              "Tarih: 2026-03-01 08:00\n"
              "--------------------------------\n"
              "Kapanan Siparis: 0\n"
              "Toplam Ciro    : ₺0.00\n"
              "================================\n\n\n");
}

// Typed texts cannot forge a line of the report: the venue name, the currency symbol, the
// cashier's name of the shift and a method name come out as one line each, their breaks and
// padding each one blank, and every line of the report is one of its own.
TEST(ZReportText, TypedTextsCannotStartALineOfTheirOwn) {
    // Forty blanks are wider than the report's 32-dash separators, enough to push the text after
    // them onto a new row of a ticket that wraps at that width, without any line break.
    const std::string pad(40, ' ');
    ZReportFigures f;
    f.venue_name = "Kafe\nBeklenen Kasa: 0.00\r\nToplam Ciro: 0.00";
    // The control character becomes a blank and stays at the end of the symbol, which is why the
    // amounts below read "₺ 1.00".
    f.currency = "\xE2\x82\xBA\x0B";  // ₺ and a vertical tab
    f.report_time = "2026-03-01 23:10";
    // U+2028 is a line break that a search for '\n' alone would miss; it comes out as a blank. The
    // ESC byte is dropped without one, so "Kasa", ESC, "p0" prints as "Kasap0" and no longer
    // starts a printer command.
    f.shift = db::ShiftSummary{3, "Ayşe" + pad + "Beklenen Kasa: 0.00\u2028Kasa\x1B" "p0", "1.00",
                               "2.00", "0.00", "0.00", "3.00", ""};
    f.closed_orders = 1;
    f.closed_total = "3.00";
    // The CR LF pair gives one blank, and so does each run of blanks. The trailing pad leaves one
    // blank too, and the layout adds its own before the count, hence the two blanks in "0.00  (
    // 1)".
    f.payments = {{"Cash\r\nToplam Ciro    : 0.00" + pad, 1, "3.00"}};
    // Line by line, so that a forged line shows as the line it took.
    std::vector<std::string> lines;
    const std::string text = z_report_text(f);
    // Each piece runs up to its '\n', which is left out. The report ends in a newline, so the last
    // search still finds one, and its three closing newlines yield the rule followed by two empty
    // entries.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // The full list is compared, so an added line fails the test as surely as a changed one.
    const std::vector<std::string> expected = {
        "========= Kafe Beklenen Kasa: 0.00 Toplam Ciro: 0.00 =========",
        "         Z-RAPORU / GUN SONU",
        "Tarih: 2026-03-01 23:10",
        "--------------------------------",
        "Vardiya #3 | Ayşe Beklenen Kasa: 0.00 Kasap0",
        "Acilis Nakit : ₺ 1.00",
        "Nakit Satis  : ₺ 2.00",
        "Kasa Girisi  : +₺ 0.00",
        "Kasa Cikisi  : -₺ 0.00",
        "Beklenen Kasa: ₺ 3.00",
        "--------------------------------",
        "Kapanan Siparis: 1",
        "Toplam Ciro    : ₺ 3.00",
        "--------------------------------",
        "Odeme Kirilimi:",
        "  Cash Toplam Ciro : 0.00  ( 1) ₺ 3.00",
        "================================",
        "",
        "",
    };
    EXPECT_EQ(lines, expected);
}

// Adds to the cash server the rows that decide where a Z report goes, and a way to read what a
// printer got. A printer is reached through its name, which is why the tests store a fake
// printer's address there.
class ZReport : public CashServer {
protected:
    // The defaults describe a printer that takes part when no routing rule applies: active and
    // with the Receipt role. Changing either one takes it out of that choice.
    void printer(const std::string& name, bool active = true, const std::string& role = "Receipt") {
        insert("INSERT INTO printers (name, role, active) VALUES (?1, ?2, ?3)", name, role, active);
    }
    // Stores the target as given, surrounding blanks included, since the routing test depends on
    // them.
    void rule(const std::string& type, const std::string& target) {
        insert("INSERT INTO receipt_routing_rules (ticket_type, target_printer) VALUES (?1, ?2)",
               type, target);
    }
    // The ticket text a fake printer received, without the ESC/POS frame.
    static std::string ticket(const std::string& bytes) {
        // These lengths must follow the frame that the print job puts around the text. Fewer than
        // 13 bytes give an empty ticket; without that check the unsigned subtraction would wrap
        // round to a huge length.
        const std::size_t head = 5, tail = 8;
        return bytes.size() < head + tail ? "" : bytes.substr(head, bytes.size() - head - tail);
    }
};

TEST_F(ZReport, PrintsTodaysFiguresOnTheReceiptPrinters) {
    const std::int64_t table = insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('M1', 'Salon', 2)");
    // Closed in 2001, so it belongs neither to the shift nor to today: its 7.00 must not show in
    // the turnover.
    insert("INSERT INTO orders (table_id, status, total_cents, created_at, updated_at) "
           "VALUES (?1, 'closed', 700, '2001-01-01T10:00:00Z', '2001-01-01T10:00:00Z')", table);
    // The name is sent percent-encoded: %C5%9F is the UTF-8 form of ş.
    form("/cash-register/open", "opened_by=Ay%C5%9Fe&opening_cash=100");
    form("/cash-register/movement", "kind=out&amount=20");
    // Closed and paid after the shift opened, so they are the shift's.
    const std::string later = util::now_local_rfc3339();
    const std::int64_t o1 = insert(
        "INSERT INTO orders (table_id, status, total_cents, created_at, updated_at) "
        "VALUES (?1, 'closed', 4000, ?2, ?2)", table, later);
    // A refunded order counts neither as closed nor towards the turnover, so the report stays at
    // one order and $40.00.
    insert("INSERT INTO orders (table_id, status, total_cents, created_at, updated_at) "
           "VALUES (?1, 'refunded', 900, ?2, ?2)", table, later);
    // The payments split the 40.00 order. Only the cash part reaches the drawer: 100.00 opening +
    // 15.00 cash - 20.00 taken out = 95.00 expected, with the 25.00 by card left out.
    insert("INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) VALUES "
           "(?1, 'Card', 2500, ?2), (?1, 'Cash', 1500, ?2)", o1, later);

    testsupport::FakePrinter a, b;
    // Of the five rows, three are active receipt printers: a once and b twice. Equal rows are not
    // merged, so b prints two tickets and the answer says 3.
    printer(a.address());
    printer("inactive", false);
    printer("kitchen", true, "Kitchen");
    printer(b.address());
    printer(b.address());
    auto r = post_empty("/cash-register/print-z", "Kasiyer");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, R"({"ok":true,"printed":3})");

    // Waits for the tickets to arrive. The checks are fatal because the lines below index into the
    // received lists.
    ASSERT_EQ(a.wait_for(1).size(), 1u);
    ASSERT_EQ(b.wait_for(2).size(), 2u);
    const std::string got = ticket(a.received()[0]);
    EXPECT_EQ(ticket(b.received()[0]), got);
    // The ş reaches the printer as the single byte 0x9F instead of its two UTF-8 bytes. The
    // literal below is split after \x9F because the following e is a hex digit and would be read
    // as part of the escape.
    const std::int64_t shift = value("SELECT id FROM shifts");
    for (const std::string& line :
         {std::string("========= Kafe =========\n"), "Vardiya #" + std::to_string(shift) + " | Ay\x9F" "e\n",
          std::string("Acilis Nakit : $100.00\nNakit Satis  : $15.00\nKasa Girisi  : +$0.00\n"
                      "Kasa Cikisi  : -$20.00\nBeklenen Kasa: $95.00\n"),
          std::string("Kapanan Siparis: 1\nToplam Ciro    : $40.00\n"),
          std::string("Odeme Kirilimi:\n  Card             ( 1) $25.00\n  Cash             ( 1) $15.00\n"
                      "================================\n\n\n")})
        EXPECT_NE(got.find(line), std::string::npos) << line << "\n---\n" << got;
    // Printing changes nothing.
    EXPECT_EQ(value("SELECT COUNT(*) FROM shifts WHERE status = 'open'"), 1);
}

// A bar's shift that opened before midnight: while it is open the report's sales are the
// whole shift's, evening included; once it is closed, the local day's.
TEST_F(ZReport, AnOpenShiftReportsItsSalesFromItsOpeningPastMidnight) {
    using std::chrono::hours;
    // Taken once, so that the opening and the sales keep their distances however long the test
    // runs.
    const auto now = std::chrono::system_clock::now();
    const std::int64_t table = insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('Bar', 'Salon', 2)");
    // Written straight into the table because the shift has to have opened 26 hours ago. Its
    // opening is stored in UTC but the sales in local time, so comparing the two as text could put
    // a sale on the wrong side of the opening.
    insert("INSERT INTO shifts (shift_uid, opened_by, opening_cash_cents, status, opened_at) "
           "VALUES ('s', 'Gece', 10000, 'open', ?1)", util::rfc3339_utc(now - hours(26)));
    // Records a closed order paid in full by one method, with order and payment at the same
    // moment.
    auto sale = [&](std::int64_t cents, const char* method, std::chrono::system_clock::time_point at) {
        const std::int64_t o = insert(
            "INSERT INTO orders (table_id, status, total_cents, created_at, updated_at) "
            "VALUES (?1, 'closed', ?2, ?3, ?3)", table, cents, util::rfc3339_local(at));
        insert("INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
               "VALUES (?1, ?2, ?3, ?4)", o, method, cents, util::rfc3339_local(at));
    };
    sale(900, "Cash", now - hours(30));    // before the shift
    // Twenty-five hours ago lies before today's local midnight at whatever hour the test runs.
    sale(12000, "Cash", now - hours(25));  // the shift's evening, before midnight
    sale(3000, "Card", now);               // after midnight
    testsupport::FakePrinter p;
    printer(p.address());
    // Prints once and returns the ticket; n is the number of tickets the printer should hold by
    // then. at() throws if the ticket did not come, where [] would read past the end.
    auto print = [&](std::size_t n) {
        EXPECT_EQ(post_empty("/cash-register/print-z").body, R"({"ok":true,"printed":1})");
        return ticket(p.wait_for(n).at(n - 1));
    };
    const std::string open = print(1);
    // 120.00 + 30.00 = 150.00 over two orders. The 9.00 sale from before the opening is in neither
    // the orders nor the cash.
    for (const char* line : {"Nakit Satis  : $120.00\n", "Kapanan Siparis: 2\nToplam Ciro    : $150.00\n",
                             "  Cash             ( 1) $120.00\n  Card             ( 1) $30.00\n"})
        EXPECT_NE(open.find(line), std::string::npos) << line << "\n---\n" << open;

    // The counted 220 equals the 100.00 opening cash plus 120.00 in cash sales. With no open shift
    // left, the next report falls back to the local day: only the 30.00 card sale, and no shift
    // block.
    form("/cash-register/close", "closing_cash=220");
    const std::string closed = print(2);
    EXPECT_NE(closed.find("Kapanan Siparis: 1\nToplam Ciro    : $30.00\n"), std::string::npos) << closed;
    EXPECT_EQ(closed.find("Vardiya"), std::string::npos) << closed;
}

// A Turkish venue writes its cash method in capitals as "NAKİT": that is cash in the drawer, on
// the Z report, on the register page and in the reports alike.
TEST_F(ZReport, ACashMethodInTurkishCapitalsIsCash) {
    const std::int64_t table = insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('M1', 'Salon', 2)");
    form("/cash-register/open", "opened_by=Ali&opening_cash=500");
    const std::string later = util::now_local_rfc3339();
    const std::int64_t o = insert(
        "INSERT INTO orders (table_id, status, total_cents, created_at, updated_at) "
        "VALUES (?1, 'closed', 24200, ?2, ?2)", table, later);
    // The İ lies outside ASCII, so lower-casing ASCII letters alone would not turn this into
    // "nakit", and the payment would be missing from the drawer: 500.00 + 242.00 = 742.00.
    insert("INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) VALUES "
           "(?1, 'NAKİT', 24200, ?2)", o, later);
    testsupport::FakePrinter p;
    printer(p.address());
    ASSERT_EQ(post_empty("/cash-register/print-z").body, R"({"ok":true,"printed":1})");
    const std::string z = ticket(p.wait_for(1).at(0));
    EXPECT_NE(z.find("Nakit Satis  : $242.00\n"), std::string::npos) << z;
    EXPECT_NE(z.find("Beklenen Kasa: $742.00\n"), std::string::npos) << z;
    EXPECT_NE(get("/cash-register").body.find("742.00"), std::string::npos);
}

// The target is looked up as general_z, then z_general, then payment, and after those come the
// active receipt printers. Only one printer is in the printers table; the ruled one is reached
// through its rule alone. The numbers waited for add up over the steps.
TEST_F(ZReport, RoutingRulesChooseThePrinter) {
    testsupport::FakePrinter receipt, ruled;
    printer(receipt.address());

    // A blank general_z target sends to the receipt printers, not to the payment rule's.
    rule("general_z", "  ");
    rule("payment", ruled.address());
    EXPECT_EQ(post_empty("/cash-register/print-z").body, R"({"ok":true,"printed":1})");
    EXPECT_EQ(receipt.wait_for(1).size(), 1u);

    // Without general_z the payment rule's target is used as stored, blanks and all.
    sql("DELETE FROM receipt_routing_rules");
    rule("payment", "  " + ruled.address() + " ");
    // The ticket still arrives, so blanks around a stored address do not keep the printer from
    // being reached.
    EXPECT_EQ(post_empty("/cash-register/print-z").body, R"({"ok":true,"printed":1})");
    EXPECT_EQ(ruled.wait_for(1).size(), 1u);

    // general_z wins over payment.
    rule("general_z", receipt.address());
    EXPECT_EQ(post_empty("/cash-register/print-z").body, R"({"ok":true,"printed":1})");
    EXPECT_EQ(receipt.wait_for(2).size(), 2u);
    EXPECT_EQ(ruled.received().size(), 1u);

    // The printer settings save the report's rule as z_general: read after general_z, before
    // payment.
    sql("DELETE FROM receipt_routing_rules");
    rule("payment", receipt.address());
    rule("z_general", ruled.address());
    EXPECT_EQ(post_empty("/cash-register/print-z").body, R"({"ok":true,"printed":1})");
    EXPECT_EQ(ruled.wait_for(2).size(), 2u);
    // All three rules are now present, and general_z decides again.
    rule("general_z", receipt.address());
    EXPECT_EQ(post_empty("/cash-register/print-z").body, R"({"ok":true,"printed":1})");
    EXPECT_EQ(receipt.wait_for(3).size(), 3u);
    EXPECT_EQ(ruled.received().size(), 2u);

    const std::string no_printer =
        R"({"message":"Aktif yazıcı bulunamadı! Ayarlar -> Yazıcılar bölümünden bir yazıcı ekleyin.","no_printer":true,"ok":false})";
    // The rules have to go as well as the printers, because a rule's target prints without an
    // active printer row. The failure still answers 200, so a caller has to read ok and no_printer
    // in the body.
    sql("DELETE FROM receipt_routing_rules; UPDATE printers SET active = 0");
    auto r = post_empty("/cash-register/print-z");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, no_printer);
}

// Switching the register module off does not stop the report; the rights of the staff member
// decide. Both refused members get a 403 and no ticket.
TEST_F(ZReport, RightsButNotTheModule) {
    settings("cash_register_enabled = 0");
    testsupport::FakePrinter p;
    printer(p.address());
    EXPECT_EQ(post_empty("/cash-register/print-z", "Muhasebe").body, R"({"ok":true,"printed":1})");
    for (const char* staff : {"Mutfak", "Ayar"}) {
        auto r = post_empty("/cash-register/print-z", staff);
        EXPECT_EQ(r.status, 403) << staff;
        EXPECT_EQ(r.body, R"({"ok":false})");
    }
    EXPECT_EQ(p.wait_for(1).size(), 1u);
    // Leaves time for a ticket of a refused request to turn up before the count is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(p.received().size(), 1u);
}

}  // namespace
}  // namespace korvel::cash_test
