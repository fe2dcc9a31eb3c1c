// A paid order's receipt and its kitchen ticket, from the database to the bytes a network
// printer receives.
#include <gtest/gtest.h>

#include "db/kitchen.hpp"
#include "db/orders.hpp"
#include "printer/tickets.hpp"
#include "printer_log.hpp"
#include "support/fake_printer.hpp"

namespace korvel::printer {
namespace {

// ESC @ resets the printer and ESC t selects its character table, so this must come ahead of any
// converted text. The explicit length of 5 counts bytes, not characters of the source literal.
const std::string kHeader("\x1B\x40\x1B\x74\x0D", 5);
// The length is spelled out because the last byte is NUL: built from the bare literal, the string
// would end before it and the comparison would miss the final byte of the cut command GS V. Four
// line feeds plus four command bytes make 8.
const std::string kTrailer("\n\n\n\n\x1D\x56\x42\x00", 8);

// Sets up one order with one item for the Bar and one for the Kitchen, but only a Receipt and a
// Kitchen printer. The two fake printers are members built before the constructor body runs,
// because their addresses go into the printers table there.
class DeliveredTickets : public ::testing::Test {
protected:
    db::Db db = db::open_database(":memory:");
    testsupport::FakePrinter receipt_printer, kitchen_printer;
    testing::PrinterLog log;
    std::int64_t order_id = 0;

    // The connection stays held in c for the whole body and is given back when the constructor
    // returns, before a test calls functions that take it themselves.
    DeliveredTickets() {
        auto c = db::lock_conn(db);
        // Clearing the tables first leaves the fixed ids free and exactly one printer per role.
        // The settings are updated, not inserted, so this relies on open_database having created
        // row 1. The language is left alone: the Turkish addition mark expected later comes from
        // the default.
        c->exec(
            "DELETE FROM printers; DELETE FROM order_items; DELETE FROM orders;"
            "DELETE FROM menu_items; DELETE FROM tables_rooms;"
            "UPDATE pos_settings SET venue_name = 'Kordon', tax_rate_percent = 10, "
            "currency_symbol = '₺', receipt_footer = 'Teşekkürler' WHERE id = 1;"
            "INSERT INTO tables_rooms (id, name, zone, seats) VALUES (5, 'Bahçe 2', 'Hall', 4);"
            "INSERT INTO menu_items (id, name, category, price_cents, station) VALUES "
            "  (1, 'Çay', 'Sıcak', 1500, 'Bar'), (2, 'Köfte', 'Ana', 12000, 'Kitchen');");
        c->execute("INSERT INTO printers (name, role) VALUES (?1, 'Receipt'), (?2, 'Kitchen')",
                   receipt_printer.address(), "tcp://" + kitchen_printer.address());
        // Two teas at 1500 and one Köfte at 12000 give 15000 cents. Ten percent tax adds 1500,
        // hence the 165.00 total on the receipt.
        c->exec(
            "INSERT INTO orders (id, table_id, status, server_name, guest_name, note, payment_method, "
            "  discount_cents, tip_cents, created_at, updated_at) VALUES (9, 5, 'open', 'Mert', '', "
            "  'Hızlı', 'Cash', 0, 0, '2026-01-05T09:00:00Z', '2026-01-05T09:00:00Z');"
            "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, options_text, item_note, "
            "  unit_price_cents, quantity) VALUES (9, 1, 'Çay', '', '', 1500, 2),"
            "  (9, 2, 'Köfte', 'Acılı', 'Soğansız', 12000, 1);");
        order_id = 9;
    }
};

TEST_F(DeliveredTickets, KitchenTicketThenReceiptOfThePaidOrder) {
    ASSERT_EQ(db::send_table_to_kitchen(db, 5).size(), 1u);
    auto tickets = db::list_kitchen_tickets(db);
    ASSERT_EQ(tickets.size(), 1u);
    // One job, although the order has two items: Çay belongs to the Bar station, which has no
    // printer here.
    EXPECT_EQ(print_kitchen_tickets(db, tickets[0]), 1u);
    // Delivery does not finish within the print call, so the test waits for the bytes. The size is
    // asserted before indexing because the wait can end with too few jobs.
    auto kitchen = kitchen_printer.wait_for(1);
    ASSERT_EQ(kitchen.size(), 1u);
    EXPECT_EQ(kitchen[0], kHeader + to_cp857("======= KITCHEN TICKET =======\n"
                                             "Order #9 | Bahçe 2\n"
                                             "Server: Mert\n"
                                             "ORDER NOTE: Hızlı\n"
                                             "------------------------------\n"
                                             "1x Köfte\n"
                                             "   > Acılı\n"
                                             "   * NOTE: Soğansız\n"
                                             "==============================\n\n\n") +
                              kTrailer);
    // The converted text byte for byte: ç 87, ı 8D, ö 94, ğ A7.
    EXPECT_NE(kitchen[0].find("Bah\x87" "e 2"), std::string::npos);
    // The literal is split because f is a hex digit: written in one piece, the escape would
    // swallow it and no longer mean the single byte 94.
    EXPECT_NE(kitchen[0].find("K\x94" "fte"), std::string::npos);

    // A second Köfte for the order in the kitchen: the ticket of that round holds it alone,
    // marked as an addition in the venue's language.
    db::lock_conn(db)->exec("UPDATE order_items SET quantity = 2 WHERE order_id = 9 AND menu_item_id = 2");
    auto added = db::send_table_to_kitchen(db, 5);
    ASSERT_EQ(added.size(), 1u);
    // The ticket returned by the send is printed directly here, where the first round took it from
    // list_kitchen_tickets.
    EXPECT_EQ(print_kitchen_tickets(db, added[0]), 1u);
    // The count covers everything received so far, so the second round is waited for with 2 and
    // found at index 1.
    kitchen = kitchen_printer.wait_for(2);
    ASSERT_EQ(kitchen.size(), 2u);
    // Quantity went from 1 to 2, and the ticket shows the difference, +1x, not the new total. The
    // mark under the title and that plus sign are all that differs from the first ticket.
    EXPECT_EQ(kitchen[1], kHeader + to_cp857("======= KITCHEN TICKET =======\n"
                                             "+++ EK SİPARİŞ +++\n"
                                             "Order #9 | Bahçe 2\n"
                                             "Server: Mert\n"
                                             "ORDER NOTE: Hızlı\n"
                                             "------------------------------\n"
                                             "+1x Köfte\n"
                                             "   > Acılı\n"
                                             "   * NOTE: Soğansız\n"
                                             "==============================\n\n\n") +
                              kTrailer);

    // An English venue's kitchen reads the mark in English.
    db::lock_conn(db)->exec("UPDATE pos_settings SET language = 'en' WHERE id = 1;"
                            "UPDATE order_items SET quantity = 3 WHERE order_id = 9 AND menu_item_id = 2");
    // The language was changed by plain SQL, behind the back of the settings cache. Without this
    // call the ticket could still be marked in the earlier language.
    db::invalidate_settings_cache(db);
    auto english = db::send_table_to_kitchen(db, 5);
    ASSERT_EQ(english.size(), 1u);
    EXPECT_EQ(print_kitchen_tickets(db, english[0]), 1u);
    kitchen = kitchen_printer.wait_for(3);
    ASSERT_EQ(kitchen.size(), 3u);
    // The neighbouring text is part of the search, so the mark must sit exactly between the title
    // and the order line.
    EXPECT_NE(kitchen[2].find("=======\n+++ ADDITION +++\nOrder #9"), std::string::npos) << kitchen[2];

    // Back to one Köfte, so that the receipt adds up to 150.00. With the three left from the
    // rounds above, the subtotal would be 390.00.
    db::lock_conn(db)->exec("UPDATE order_items SET quantity = 1 WHERE order_id = 9 AND menu_item_id = 2;"
                            "UPDATE orders SET status = 'closed' WHERE id = 9");
    auto order = db::load_receipt_order(db, order_id);
    ASSERT_TRUE(order);
    EXPECT_EQ(print_payment_receipt(db, *order), 1u);
    auto receipt = receipt_printer.wait_for(1);
    ASSERT_EQ(receipt.size(), 1u);
    const std::string rule(32, '-');
    // Unlike the kitchen ticket, the receipt lists the items of both stations. Amounts per line
    // are totals: 2 x 15.00 prints as 30.00.
    EXPECT_EQ(receipt[0], kHeader +
                              to_cp857("        Kordon\n"
                                       "Order #9 | Bahçe 2\n"
                                       "Server: Mert\n" +
                                       rule +
                                       "\n"
                                       "2x Çay  ₺30.00\n"
                                       "1x Köfte  ₺120.00\n"
                                       "   + Acılı\n"
                                       "   * Note: Soğansız\n"
                                       "Order Note: Hızlı\n" +
                                       rule +
                                       "\n"
                                       "Subtotal: ₺150.00\n"
                                       "Tax (10%): ₺15.00\n"
                                       "TOTAL: ₺165.00\n"
                                       "Paid via: Cash\n" +
                                       rule + "\nTeşekkürler\n\n\n") +
                              kTrailer);
    // The lira sign has no place in the code page and goes out as T. Checked on literal bytes,
    // since the comparison above runs its expected text through to_cp857 too.
    EXPECT_NE(receipt[0].find("TOTAL: T165.00"), std::string::npos);
    // Waiting for the receipt job's log line lets that job run its course before the kitchen
    // printer's count is taken below.
    EXPECT_NE(log.wait_line(receipt_printer.address()), "");
    EXPECT_TRUE(kitchen_printer.received().size() == 3u) << "the receipt went to the kitchen too";
}

// A terminal's notes and names full of printer commands (the drawer pulse ESC p 0, the cut
// GS V, the reset ESC @, DEL, C1 controls) and line breaks: the kitchen ticket and the receipt
// hold only the frame's own commands, and a forged line of a note prints indented.
TEST_F(DeliveredTickets, ControlBytesInTerminalTextsNeverReachThePrinter) {
    // Once the control characters are dropped, the printable rest is p0VB@. The checks below look
    // for exactly that remainder, which shows that the text around the controls survives.
    const std::string commands = std::string("\x1Bp0\x19\x19\x1DVB\x1B@\x7F\xC2\x9B");
    const std::string forged = "\r\nÖDENDİ (ONLINE KART) - TAHSİLAT YOK";
    {
        // The block gives the connection back before the calls below need it. The texts are bound
        // as parameters, so their control bytes never become part of the SQL.
        auto c = db::lock_conn(db);
        c->execute("UPDATE orders SET note = ?1, guest_name = ?2, server_name = ?3 WHERE id = 9",
                   "Hızlı" + commands + forged, "Ada" + commands + "\nBey", "Mert\x0C");
        // Both items get this note, as there is no filter on the menu item.
        c->execute("UPDATE order_items SET item_note = ?1 WHERE order_id = 9",
                   "Soğansız" + commands + forged);
        // The CR LF pair inside the name must come out as a single blank, giving "Bahçe 2" and not
        // two blanks.
        c->execute("UPDATE tables_rooms SET name = ?1 WHERE id = 5", "Bahçe\r\n2" + commands);
    }
    ASSERT_FALSE(db::send_table_to_kitchen(db, 5).empty());
    auto tickets = db::list_kitchen_tickets(db);
    ASSERT_EQ(tickets.size(), 1u);
    print_kitchen_tickets(db, tickets[0]);
    db::lock_conn(db)->exec("UPDATE orders SET status = 'closed' WHERE id = 9");
    auto order = db::load_receipt_order(db, order_id);
    ASSERT_TRUE(order);
    print_payment_receipt(db, *order);

    auto jobs = kitchen_printer.wait_for(1);
    auto receipts = receipt_printer.wait_for(1);
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(receipts.size(), 1u);
    // The receipt joins the kitchen job so that one loop holds both to the same rules; index 0
    // remains the kitchen ticket.
    jobs.push_back(receipts[0]);
    for (const auto& job : jobs) {
        auto text = testsupport::framed_text(job);
        ASSERT_TRUE(text) << job;
        // Line feeds are still in this text, as the searches below show, so they are not among the
        // bytes reported here.
        EXPECT_EQ(testsupport::control_bytes(*text), "") << *text;
        // At the very start of a line the forged text would pass for a line of the ticket itself.
        // The next check demands it with six blanks in front, so it was moved and not lost.
        EXPECT_EQ(text->find("\n" + to_cp857("ÖDENDİ")), std::string::npos) << *text;
        EXPECT_NE(text->find("\n      " + to_cp857("ÖDENDİ (ONLINE KART) - TAHSİLAT YOK\n")),
                  std::string::npos)
            << *text;
        EXPECT_NE(text->find(to_cp857("Bahçe 2p0VB@\n")), std::string::npos) << *text;
    }
    EXPECT_NE(jobs[0].find(to_cp857("   * NOTE: Soğansızp0VB@\n")), std::string::npos);
    // A guest name is a one-line field: its line break becomes a blank, whereas a break in a note
    // starts an indented line.
    EXPECT_NE(receipts[0].find("Guest: Adap0VB@ Bey\n"), std::string::npos);
}

}  // namespace
}  // namespace korvel::printer
