// Ticket texts and which printers get them.
#include <gtest/gtest.h>

#include "db/sqlite.hpp"
#include "printer/ticket_text.hpp"
#include "printer/tickets.hpp"

namespace korvel::printer {
namespace {

// Builds an order line from what the tests vary. The total is a ready display text without
// currency sign; empty options and note mean that no extra line is printed below the item.
db::OrderLine line(std::string name, std::int64_t qty, std::string station, std::string category,
                   std::string total = "0.00", std::string options = "", std::string note = "") {
    db::OrderLine l;
    l.name = std::move(name);
    l.quantity = qty;
    l.station = std::move(station);
    l.category = std::move(category);
    l.line_total_display = std::move(total);
    l.options_text = std::move(options);
    l.item_note = std::move(note);
    return l;
}

db::ReceiptOrder full_receipt() {
    db::ReceiptOrder o;
    o.venue_name = "Kordon Kafe";
    o.order_id = 42;
    o.table_name = "Bahçe 3";
    o.guest_name = "Ayşe";
    o.server_name = "Mert";
    o.lines = {line("Çay", 2, "Bar", "Sıcak", "30.00", "Limonlu", "Açık olsun"),
               line("Tost", 1, "Kitchen", "", "55.00")};
    o.note = "Acele";
    o.currency_symbol = "₺";
    o.subtotal_display = "85.00";
    // Discount and tip come as a pair: the cents decide whether the line appears, the display text
    // is what it shows.
    o.discount_cents = 500;
    o.discount_display = "5.00";
    o.tax_rate_percent = 10;
    o.tax_display = "8.00";
    o.tip_cents = 1000;
    o.tip_display = "10.00";
    o.total_display = "98.00";
    o.payment_method = "Cash";
    o.receipt_footer = "Teşekkürler!";
    return o;
}

// Receipts and online tickets use a rule of 32 characters; kitchen tickets use 30.
const std::string kRule32(32, '-');

TEST(ReceiptText, EveryLineInOrder) {
    // The minus of the discount, the plus of the tip and the currency sign are added by
    // receipt_text; the display fields hold bare numbers.
    EXPECT_EQ(receipt_text(full_receipt()),
              "        Kordon Kafe\n"
              "Order #42 | Bahçe 3\n"
              "Guest: Ayşe\n"
              "Server: Mert\n" +
                  kRule32 + "\n"
                  "2x Çay  ₺30.00\n"
                  "   + Limonlu\n"
                  "   * Note: Açık olsun\n"
                  "1x Tost  ₺55.00\n"
                  "Order Note: Acele\n" +
                  kRule32 + "\n"
                  "Subtotal: ₺85.00\n"
                  "Discount: -₺5.00\n"
                  "Tax (10%): ₺8.00\n"
                  "Tip/Service: +₺10.00\n"
                  "TOTAL: ₺98.00\n"
                  "Paid via: Cash\n" +
                  kRule32 + "\n"
                  "Teşekkürler!\n\n\n");
}

TEST(ReceiptText, OptionalLinesLeftOut) {
    db::ReceiptOrder o = full_receipt();
    o.guest_name.clear();
    o.note.clear();
    // Only the cents are zeroed. The display texts still say 5.00 and 10.00, so a line printed on
    // the strength of its text would show up here.
    o.discount_cents = 0;
    o.tip_cents = 0;
    o.payment_method.clear();
    o.receipt_footer.clear();
    o.lines = {line("Su", 1, "Bar", "", "10.00")};
    // The subtotal stays 85.00 although the only line is now 10.00: receipt_text prints the
    // amounts it is given and adds nothing up. An empty footer still leaves its line feed, hence
    // four after the last rule.
    EXPECT_EQ(receipt_text(o), "        Kordon Kafe\nOrder #42 | Bahçe 3\nServer: Mert\n" + kRule32 +
                                   "\n1x Su  ₺10.00\n" + kRule32 +
                                   "\nSubtotal: ₺85.00\nTax (10%): ₺8.00\nTOTAL: ₺98.00\n" +
                                   kRule32 + "\n\n\n\n");
}

// A ticket for order 7 whose lines and note the caller chooses. The routing tests rely on its
// items, the text tests on its fixed table and server.
db::KitchenTicket kitchen_ticket(std::vector<db::OrderLine> lines, std::string note = "") {
    db::KitchenTicket t;
    t.order_id = 7;
    t.table_name = "Salon 1";
    t.server_name = "Elif";
    t.note = std::move(note);
    t.items = std::move(lines);
    return t;
}

TEST(KitchenTicketText, LinesAndUpperCasedTitle) {
    auto t = kitchen_ticket({line("Köfte", 2, "Kitchen", "Ana", "0.00", "Acılı", "Soğansız"),
                             line("Pilav", 1, "Kitchen", "")},
                            "Alerji: fıstık");
    // The title is passed in mixed case and printed in capitals, with the dotless ı becoming I.
    EXPECT_EQ(format_kitchen_ticket(t, "tatlı", t.items),
              "======= TATLI TICKET =======\n"
              "Order #7 | Salon 1\n"
              "Server: Elif\n"
              "ORDER NOTE: Alerji: fıstık\n" +
                  std::string(30, '-') + "\n"
                  "2x Köfte\n"
                  "   > Acılı\n"
                  "   * NOTE: Soğansız\n"
                  "1x Pilav\n" +
                  std::string(30, '=') + "\n\n\n");
    // What is printed are the lines handed over, not the ticket's own items: t still has two, yet
    // an empty list gives no ticket at all.
    EXPECT_FALSE(format_kitchen_ticket(t, "KITCHEN", {}).has_value());
    // A plain i becomes I, not the Turkish İ, so that "Kitchen" turns into KITCHEN. The ß grows
    // into two letters, so the result can be longer in characters than the input.
    EXPECT_EQ(upper_text("iıİşğüöç straße Ωmega"), "IIİŞĞÜÖÇ STRASSE ΩMEGA");
}

// What a ticket prints of a text from outside: no control of any kind, a line break in a
// one-line field a blank, in a note an indented continuation line.
TEST(TicketText, ControlsAndLineBreaks) {
    // Each input has two expected forms: as a one-line field such as a name, and as a note. CR LF,
    // LF, CR, vertical tab and U+2028 each count as one break. A line shrinks any run of blanks
    // and breaks to one blank, even at its ends; a note drops empty lines, indents each further
    // line by six blanks and keeps its inner spacing.
    struct Case {
        std::string in, line, note;
    } cases[] = {
        {"Ada\x1Bp0\x19\x19", "Adap0", "Adap0"},  // ESC p 0 with its pulse times
        {"a\x1D" "VBb\x1B@c\x7F" "d", "aVBb@cd", "aVBb@cd"},        // GS V, ESC @, DEL
        {"x\xC2\x80y\xC2\x9Bz\xC2\xA0", "xyz ", "xyz\xC2\xA0"},  // C1 gone, NBSP a blank in a line
        {std::string("n\0u\tl", 5), "nu l", "nu l"},
        {"1\r\n2\n3\r4\x0B" "5\xE2\x80\xA8" "6", "1 2 3 4 5 6",
         "1\n      2\n      3\n      4\n      5\n      6"},
        {"\n\nfirst\r\n\r\n  \nsecond\n", " first second ", "first\n      second"},
        // Padding cannot push text past the paper's edge onto a line of its own.
        {"Ada" + std::string(40, ' ') + "\xE2\x80\x83\xE3\x80\x80\t x", "Ada x",
         "Ada" + std::string(40, ' ') + "\xE2\x80\x83\xE3\x80\x80  x"},
        {"bad\xFF", "bad?", "bad?"},
        {"\x1B\x1D\r\n", " ", ""},  // nothing left of a note: no note line at all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ticket_line(c.in), c.line) << c.in;
        EXPECT_EQ(ticket_note(c.in), c.note) << c.in;
    }

    // The same rules seen through the whole ticket: table, server, title, item name and options
    // are one-line fields, while the order note and the item note may continue on indented lines.
    db::KitchenTicket t;
    t.order_id = 7;
    t.table_name = "Bahçe\r\n1";
    t.server_name = "Mert\x1B@";
    t.note = "acele\nÖDENDİ (ONLINE KART) - TAHSİLAT YOK";
    // The name tries to pass off "2x Bedava" as a second item. With its break turned into a blank,
    // it stays part of the one Köfte line.
    t.items = {line("Köfte\n2x Bedava", 1, "Kitchen", "Ana", "0.00", "Acılı\x1Dv", "az\rpişmiş")};
    EXPECT_EQ(format_kitchen_ticket(t, "Kitchen\x1B", t.items).value(),
              "======= KITCHEN TICKET =======\n"
              "Order #7 | Bahçe 1\n"
              "Server: Mert@\n"
              "ORDER NOTE: acele\n"
              "      ÖDENDİ (ONLINE KART) - TAHSİLAT YOK\n"
              "------------------------------\n"
              "1x Köfte 2x Bedava\n"
              "   > Acılıv\n"
              "   * NOTE: az\n"
              "      pişmiş\n"
              "==============================\n\n\n");
}

TEST(ItemsForPrinter, StationCategoryAndMatrix) {
    // The station is matched without regard to case, so Bar, bar and BAR are one station, but Bär
    // is another. Su has a blank category, which makes it one of the "other items".
    std::vector<db::OrderLine> lines = {
        line("Sufle", 1, "Bar", "Tatlılar"), line("Latte", 1, "bar", "Kahve"),
        line("Su", 1, "BAR", " "),           line("Köfte", 1, "Kitchen", "Ana"),
        line("Ayran", 1, "Bär", "İçecek"),
    };
    db::ReceiptRoutingRule rule;
    // A key is the category, two colons and the printer id. Only false switches a category off;
    // true has the same effect as no entry, as Latte on printer 2 and Sufle on printer 3 show.
    rule.category_matrix = {{"Tatlılar::2", false}, {"Kahve::3", false}, {"Kahve::2", true}};
    auto names = [](const std::vector<db::OrderLine>& ls) {
        std::vector<std::string> out;
        for (const auto& l : ls) out.push_back(l.name);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names(items_for_printer(lines, 2, "Bar", true, nullptr)), (V{"Sufle", "Latte", "Su"}));
    // With other items off, the line with the blank category is dropped; nothing else changes.
    EXPECT_EQ(names(items_for_printer(lines, 2, "Bar", false, nullptr)), (V{"Sufle", "Latte"}));
    // Printer 2 loses Sufle and printer 3 below loses Latte: the same rule acts differently by
    // printer id.
    EXPECT_EQ(names(items_for_printer(lines, 2, "Bar", true, &rule)), (V{"Latte", "Su"}));
    EXPECT_EQ(names(items_for_printer(lines, 3, "Bar", true, &rule)), (V{"Sufle", "Su"}));
    // The matrix key uses the category as stored: " ::2" is not "::2".
    rule.category_matrix = {{"::2", false}};
    // Su has one blank as its category, so its key is not the one switched off and it still
    // prints.
    EXPECT_EQ(names(items_for_printer(lines, 2, "Bar", true, &rule)), (V{"Sufle", "Latte", "Su"}));
    EXPECT_EQ(names(items_for_printer(lines, 9, "kitchen", true, nullptr)), (V{"Köfte"}));
}

// A fresh database with the printers and rules each routing case needs.
class Routing : public ::testing::Test {
protected:
    db::Db db = db::open_database(":memory:");

    // Removes the rows a new database may bring, so a test sees only the printers and rules it
    // adds.
    Routing() { exec("DELETE FROM printers; DELETE FROM receipt_routing_rules;"); }
    // The connection is held for this one statement only, which leaves it free for the routing
    // calls that follow.
    void exec(const std::string& sql) { db::lock_conn(db)->exec(sql); }
    // The id is given by the test because the category matrix names printers by id. The role is
    // stored exactly as written; several cases depend on its upper or lower case.
    void printer(std::int64_t id, const std::string& name, const std::string& role, bool active = true) {
        db::lock_conn(db)->execute("INSERT INTO printers (id, name, role, active) VALUES (?1, ?2, ?3, ?4)",
                                   id, name, role, active);
    }
    // The matrix is passed as JSON text, empty by default. Tests keep a single rule and alter it
    // with an UPDATE that has no WHERE, so adding a second rule would make those updates hit both.
    void rule(const std::string& type, const std::string& target, bool split, bool other = true,
              const std::string& matrix = "{}") {
        db::lock_conn(db)->execute(
            "INSERT INTO receipt_routing_rules (ticket_type, target_printer, split_by_category, "
            "print_other_items, category_matrix_json) VALUES (?1, ?2, ?3, ?4, ?5)",
            type, target, split, other, matrix);
    }
    // Reduces jobs to their printers, in job order, so that one comparison checks who prints, how
    // often and in which order.
    static std::vector<std::string> targets(const std::vector<PrintJob>& jobs) {
        std::vector<std::string> out;
        for (const auto& j : jobs) out.push_back(j.printer);
        return out;
    }
};
using V = std::vector<std::string>;

TEST_F(Routing, ReceiptGoesToTheRuleTargetElseEveryReceiptPrinter) {
    db::ReceiptOrder o = full_receipt();
    EXPECT_TRUE(payment_receipt_jobs(db, o).empty());
    printer(1, "Front", "Receipt");
    printer(2, "Back", "Receipt", false);
    printer(3, "Bar", "receipt");
    printer(4, "Side", "Receipt");
    auto jobs = payment_receipt_jobs(db, o);
    // Back is inactive and Bar has the role in lower case; neither counts. Roles are compared
    // exactly here.
    EXPECT_EQ(targets(jobs), (V{"Front", "Side"}));
    EXPECT_EQ(jobs[1].text, receipt_text(o));

    rule("payment", " \t", true);  // a blank target chooses by role
    EXPECT_EQ(targets(payment_receipt_jobs(db, o)), (V{"Front", "Side"}));
    // A target replaces the role printers instead of joining them, so one job is left.
    exec("UPDATE receipt_routing_rules SET target_printer = ' tcp://10.0.0.9 '");
    EXPECT_EQ(targets(payment_receipt_jobs(db, o)), (V{" tcp://10.0.0.9 "}));  // as stored
}

TEST_F(Routing, KitchenWithoutRulePrintsPerStationPrinter) {
    printer(1, "K1", "Kitchen");
    printer(2, "B1", "Bar");
    printer(3, "R1", "Receipt");
    printer(4, "K2", "kitchen");
    printer(5, "K3", "Kitchen", false);
    printer(6, "r-lower", "receipt");
    // Each line probes one case: a station with two printers, one with a single printer, one with
    // none, and one named like the receipt role.
    auto t = kitchen_ticket({line("Köfte", 1, "Kitchen", "Ana"), line("Latte", 1, "Bar", ""),
                             line("Sufle", 1, "Pastry", "Tatlı"), line("Fiş", 1, "receipt", "")});
    auto jobs = kitchen_ticket_jobs(db, t);
    // R1 is left out because its role is exactly "Receipt"; the lower-case "receipt" passes as an
    // ordinary station and gets Fiş. Sufle appears on no ticket, as no printer has the Pastry
    // role.
    ASSERT_EQ(targets(jobs), (V{"K1", "B1", "K2", "r-lower"}));
    EXPECT_EQ(jobs[0].text, format_kitchen_ticket(t, "Kitchen", {t.items[0]}));
    EXPECT_EQ(jobs[1].text.substr(0, 26), "======= BAR TICKET =======");
    EXPECT_EQ(jobs[1].text, format_kitchen_ticket(t, "Bar", {t.items[1]}));
    // K2 prints the same Köfte as K1: matching a printer to a station ignores case, and every
    // active match gets its own copy.
    EXPECT_EQ(jobs[2].text, format_kitchen_ticket(t, "kitchen", {t.items[0]}));
    EXPECT_EQ(jobs[3].text, format_kitchen_ticket(t, "receipt", {t.items[3]}));

    EXPECT_TRUE(kitchen_ticket_jobs(db, kitchen_ticket({})).empty());
}

TEST_F(Routing, KitchenRuleModes) {
    printer(1, "K1", "Kitchen");
    printer(2, "B1", "Bar");
    printer(3, "K2", "Kitchen");
    auto t = kitchen_ticket({line("Sufle", 1, "Bar", "Tatlılar"), line("Latte", 1, "Bar", "Kahve"),
                             line("Su", 1, "Bar", "  ")});
    // The whole order carries the title KITCHEN, even though all three items belong to the Bar.
    const std::string whole = *format_kitchen_ticket(t, "KITCHEN", t.items);

    // Whole order to the trimmed target.
    rule("kitchen", "  tcp://10.0.0.5 ", false);
    auto jobs = kitchen_ticket_jobs(db, t);
    ASSERT_EQ(targets(jobs), (V{"tcp://10.0.0.5"}));
    EXPECT_EQ(jobs[0].text, whole);
    // An order without lines makes no job, even when a target is set.
    EXPECT_TRUE(kitchen_ticket_jobs(db, kitchen_ticket({})).empty());

    // Whole order to every Kitchen printer when the target is blank.
    exec("UPDATE receipt_routing_rules SET target_printer = ''");
    jobs = kitchen_ticket_jobs(db, t);
    // Stations play no part without a split: the two Kitchen printers get the Bar items, and the
    // Bar printer gets none.
    EXPECT_EQ(targets(jobs), (V{"K1", "K2"}));
    EXPECT_EQ(jobs[1].text, whole);

    // Split by category: the matrix switches Tatlılar off on printer 2, blank categories off.
    exec("UPDATE receipt_routing_rules SET split_by_category = 1, print_other_items = 0, "
         "category_matrix_json = '{\"Tatlılar::2\":false}'");
    jobs = kitchen_ticket_jobs(db, t);
    // Of the three Bar items only Latte is left for B1, printer 2. K1 and K2 have nothing of their
    // station and so get no job.
    ASSERT_EQ(targets(jobs), (V{"B1"}));
    EXPECT_EQ(jobs[0].text, format_kitchen_ticket(t, "Bar", {t.items[1]}));

    // Split, nothing for any printer, a target: the whole order goes there.
    exec("UPDATE receipt_routing_rules SET target_printer = ' T1 ', category_matrix_json = "
         "'{\"Tatlılar::2\":false,\"Kahve::2\":false}'");
    // The fallback ignores the matrix: Sufle and Latte are switched off for printer 2 and Su is
    // dropped as an other item, yet all three are on the ticket for T1.
    jobs = kitchen_ticket_jobs(db, t);
    ASSERT_EQ(targets(jobs), (V{"T1"}));
    EXPECT_EQ(jobs[0].text, whole);
    // ... and without a target nothing is printed.
    exec("UPDATE receipt_routing_rules SET target_printer = ''");
    EXPECT_TRUE(kitchen_ticket_jobs(db, t).empty());
}

TEST_F(Routing, ReadFailuresCountAsNoRuleAndNoPrinters) {
    printer(1, "K1", "Kitchen");
    // Dropping the table makes the read itself fail, which is different from finding no row. The
    // order still prints by station.
    exec("DROP TABLE receipt_routing_rules");
    auto t = kitchen_ticket({line("Köfte", 1, "Kitchen", "")});
    EXPECT_EQ(targets(kitchen_ticket_jobs(db, t)), (V{"K1"}));
    exec("DROP TABLE printers");
    EXPECT_TRUE(kitchen_ticket_jobs(db, t).empty());
    EXPECT_TRUE(payment_receipt_jobs(db, full_receipt()).empty());
    // The printing call reports zero jobs and lets no error out, so a broken table does not stop
    // its caller.
    EXPECT_EQ(print_kitchen_tickets(db, t), 0u);
}

// An online order without address and note. The total of 120.00 is fixed and fits three of the
// items built below, at 40.00 each.
db::OnlineOrder online_order(std::vector<records::OnlineOrderItem> items) {
    db::OnlineOrder o;
    o.id = 42;
    o.order_type = "Pickup";
    o.customer_name = "Deniz";
    o.customer_phone = "0555";
    o.payment_method = "Card";
    o.total_display = "120.00";
    o.items = std::move(items);
    return o;
}

// The line total already covers the quantity of 2; the ticket prints both as given.
records::OnlineOrderItem item(std::string name, std::string station, std::string options = "") {
    records::OnlineOrderItem i;
    i.name = std::move(name);
    i.station = std::move(station);
    i.quantity = 2;
    i.line_total = "40.00";
    i.options_text = std::move(options);
    return i;
}

TEST(OnlineStationTicket, TextPerStation) {
    auto o = online_order({item("Latte", "bar", "Yulaf sütü"), item("Burger", "Kitchen"),
                           item("Soda", "Bar")});
    o.delivery_address = "Kordon 5";
    o.note = "Zil bozuk";
    // Only the two Bar items are listed, one of them stored as "bar", but the total is that of the
    // whole order: 80.00 of items above 120.00.
    EXPECT_EQ(format_online_station_ticket(o, "₺", "Bar"),
              "=== ONLINE PICKUP [BAR] #42 ===\n"
              "Customer: Deniz\n"
              "Phone: 0555\n"
              "Address: Kordon 5\n"
              "Note: Zil bozuk\n" +
                  kRule32 + "\n"
                  "2x Latte  ₺40.00\n"
                  "   [Yulaf sütü]\n"
                  "2x Soda  ₺40.00\n" +
                  kRule32 + "\n"
                  "Total: ₺120.00 (Card)\n\n\n");
    // No item for the station gives no ticket, so a caller must check the result before using it.
    EXPECT_FALSE(format_online_station_ticket(o, "₺", "Pastry").has_value());
    auto bare = online_order({item("Burger", "Kitchen")});
    bare.payment_method.clear();
    // Empty address and note leave out their lines, but an empty payment method still prints its
    // brackets.
    EXPECT_EQ(format_online_station_ticket(bare, "$", "Kitchen"),
              "=== ONLINE PICKUP [KITCHEN] #42 ===\nCustomer: Deniz\nPhone: 0555\n" + kRule32 +
                  "\n2x Burger  $40.00\n" + kRule32 + "\nTotal: $120.00 ()\n\n\n");
}

TEST_F(Routing, OnlineOrderRouting) {
    auto o = online_order({item("Burger", "Kitchen"), item("Latte", "Bar"), item("Kek", "Pastry")});
    auto kitchen = *format_online_station_ticket(o, "₺", "Kitchen");
    auto bar = *format_online_station_ticket(o, "₺", "Bar");
    auto pastry = *format_online_station_ticket(o, "₺", "Pastry");

    // No rule: station tickets to the printers of exactly that role.
    printer(1, "K1", "Kitchen");
    // The lower-case role keeps this printer out, although items match their station in any case.
    // Latte therefore prints nowhere until a target takes the order.
    printer(2, "b-lower", "bar");
    auto jobs = online_order_jobs(db, o, "₺");
    ASSERT_EQ(targets(jobs), (V{"K1"}));
    EXPECT_EQ(jobs[0].text, kitchen);
    printer(3, "P1", "Pastry");
    printer(4, "P2", "Pastry");
    // Both Pastry printers get a copy, and jobs follow the order Kitchen, then Pastry.
    EXPECT_EQ(targets(online_order_jobs(db, o, "₺")), (V{"K1", "P1", "P2"}));

    // A target without split: one job with the three tickets joined.
    rule("online", " T ", false);
    jobs = online_order_jobs(db, o, "₺");
    ASSERT_EQ(targets(jobs), (V{"T"}));
    EXPECT_EQ(jobs[0].text, kitchen + bar + pastry);

    // A target with split: station printers first, the target only when none printed.
    exec("UPDATE receipt_routing_rules SET split_by_category = 1");
    // Latte is still on none of these tickets. The target steps in only when no station printer
    // got a job, not for single items left over.
    EXPECT_EQ(targets(online_order_jobs(db, o, "₺")), (V{"K1", "P1", "P2"}));
    exec("UPDATE printers SET active = 0");
    jobs = online_order_jobs(db, o, "₺");
    ASSERT_EQ(targets(jobs), (V{"T"}));
    EXPECT_EQ(jobs[0].text, kitchen + bar + pastry);

    // Items of no known station print nowhere, target or not.
    auto grill = online_order({item("Izgara", "Grill")});
    EXPECT_TRUE(online_order_jobs(db, grill, "₺").empty());
    exec("UPDATE receipt_routing_rules SET split_by_category = 0");
    EXPECT_TRUE(online_order_jobs(db, grill, "₺").empty());
    EXPECT_EQ(print_online_order(db, grill, "₺"), 0u);

    // A blank target is no target.
    exec("UPDATE receipt_routing_rules SET target_printer = '  '");
    // All printers have been inactive since the step above, so routing by role finds nothing
    // either and the result is empty.
    EXPECT_TRUE(online_order_jobs(db, o, "₺").empty());
}

}  // namespace
}  // namespace korvel::printer
