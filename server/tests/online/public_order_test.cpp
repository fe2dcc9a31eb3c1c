// Public order submission over HTTP: validation, pricing from the menu, what is stored,
// announced and printed.
#include "online_venue.hpp"
#include "support/fake_printer.hpp"

#include <thread>

#include "printer/print_job.hpp"

namespace korvel::online_test {
namespace {

// Fills the menu through SQL, posts orders as a guest would over HTTP, and reads the stored order
// back from the database.
class PublicOrder : public OnlineVenue {
protected:
    std::int64_t item(const std::string& name, std::int64_t price, bool active = true,
                      const std::string& station = "Kitchen") {
        // is_available is stored as 0 and the orders still go through, so it is the active flag
        // that decides whether an item can be ordered here.
        return insert("INSERT INTO menu_items (name, category, price_cents, active, is_available, "
                   "station) VALUES (?1, 'Ana', ?2, ?3, 0, ?4)",
                   name, price, active, station);
    }
    // Each call opens a group of its own, so two options of one item sit in two groups. The id
    // returned is the option's, as option_ids expects it.
    std::int64_t option(std::int64_t item_id, const std::string& name, std::int64_t extra) {
        std::int64_t group = insert(
            "INSERT INTO menu_option_groups (menu_item_id, title) VALUES (?1, 'Seçim')", item_id);
        return insert("INSERT INTO menu_option_items (group_id, name, extra_price_cents) "
                   "VALUES (?1, ?2, ?3)",
                   group, name, extra);
    }
    // A guest's order without a session cookie.
    HttpResponse submit(const std::string& json) {
        return testsupport::http_post_json(url(), "/api/public/order", json);
    }
    std::string order_json(const std::string& items, const std::string& extra = "") {
        // extra is pasted in as it stands between the phone and the items, so it has to end with a
        // comma.
        return R"({"order_type":"pickup","customer_name":"Ada","customer_phone":"0555",)" +
               extra + R"("items":)" + items + "}";
    }
    // One Köfte at 10.00, as a guest orders it.
    std::string one_kofte_order() {
        // Each call adds another Köfte to the menu; tests that post repeatedly build the text once
        // and reuse it.
        return order_json(R"([{"menu_item_id":)" + std::to_string(item("Köfte", 1000)) +
                          R"(,"quantity":1}])");
    }
    // The order posted from another client address, as a phone on the guests' network.
    HttpResponse submit_from(const std::string& address, const std::string& json) {
        return testsupport::http_request_from(address, url(), "POST", "/api/public/order", json,
                                              {{"Content-Type", "application/json"}});
    }
    std::string column(const std::string& col) {
        // The name becomes part of the SQL text, so pass plain column names only. The highest id
        // is the order placed last.
        return text("SELECT " + col + " FROM online_orders ORDER BY id DESC LIMIT 1");
    }
};

TEST_F(PublicOrder, IncompleteOrdersAreRefusedBeforeTheDatabase) {
    std::int64_t id = item("Köfte", 1000);
    const std::string line = R"([{"menu_item_id":)" + std::to_string(id) + R"(,"quantity":1}])";
    // One body has no items, one a name of spaces and one a phone holding just a tab: blank counts
    // as missing.
    for (const std::string& body : {
             std::string(R"({"order_type":"pickup","customer_name":"Ada","customer_phone":"0555","items":[]})"),
             R"({"order_type":"pickup","customer_name":"  ","customer_phone":"0555","items":)" + line + "}",
             R"({"order_type":"pickup","customer_name":"Ada","customer_phone":"\t","items":)" + line + "}"}) {
        auto r = submit(body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body, R"({"error":"Customer name, phone, and at least one item are required."})");
    }
    // Undecodable bodies stop at the reader.
    for (const std::string& body : {std::string(R"({"order_type":"pickup"})"),
                                    order_json(line, R"("note":"a","note":"b",)")})
        EXPECT_EQ(submit(body).status, 400) << body;
    // Covers both loops: neither the incomplete orders nor the undecodable ones left a row.
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 0);
    EXPECT_TRUE(events().empty());
}

TEST_F(PublicOrder, PricesComeFromTheMenu) {
    std::int64_t kofte = item("Köfte", 1000);
    std::int64_t large = option(kofte, "Large", 150);
    std::int64_t plain = option(kofte, "No onions", 0);
    std::int64_t ayran = item("Ayran", 995, true, "Bar");
    // The lines carry what a guest might send wrongly: a price of 1 cent, which is ignored; an
    // unknown option 999999, which is skipped; quantities of -3 and 0, which count as 1; and null
    // for the options, which means none.
    std::string items = "[" 
        R"({"menu_item_id":)" + std::to_string(kofte) + R"(,"quantity":2,"unit_price_cents":1,"option_ids":[)" +
        std::to_string(large) + ",999999," + std::to_string(plain) + R"(],"item_note":"x"},)"
        R"({"menu_item_id":)" + std::to_string(ayran) + R"(,"quantity":-3},)"
        R"({"menu_item_id":)" + std::to_string(ayran) + R"(,"quantity":0,"option_ids":null}])";
    // A null address is stored as empty text, and the spaces around the payment method are
    // trimmed.
    auto r = submit(order_json(items, R"("delivery_address":null,"payment_method":" Card at Door ",)"));
    ASSERT_EQ(r.status, 200) << r.body;
    std::int64_t id = value("SELECT id FROM online_orders");
    EXPECT_EQ(r.body, R"({"ok":true,"order_id":)" + std::to_string(id) + "}");

    // 2 x (1000 + 150 + 0) + 995 + 995 = 4290; 10 % tax truncated.
    EXPECT_EQ(value("SELECT subtotal_cents FROM online_orders"), 4290);
    EXPECT_EQ(value("SELECT tax_cents FROM online_orders"), 429);
    // 4290 plus 429 of tax gives 4719.
    EXPECT_EQ(value("SELECT total_cents FROM online_orders"), 4719);
    // The unit price includes the options, 1000 + 150 + 0 = 1150, and two of them make 23.00. The
    // two Ayran lines are not merged.
    EXPECT_EQ(column("items_json"),
              R"([{"name":"Köfte","options_text":"Large, No onions","station":"Kitchen","quantity":2,)"
              R"("unit_price_cents":1150,"line_total":"23.00"},)"
              R"({"name":"Ayran","options_text":"","station":"Bar","quantity":1,"unit_price_cents":995,"line_total":"9.95"},)"
              R"({"name":"Ayran","options_text":"","station":"Bar","quantity":1,"unit_price_cents":995,"line_total":"9.95"}])");
    EXPECT_EQ(column("status"), "new");
    EXPECT_EQ(column("payment_method"), "Card at Door");
    EXPECT_EQ(column("delivery_address"), "");
    EXPECT_EQ(column("created_at"), column("updated_at"));
    // The message carries the stored form "Pickup", not the "pickup" that was posted.
    EXPECT_EQ(events(), std::vector<std::string>{
                            R"({"customer_name":"Ada","order_id":)" + std::to_string(id) +
                            R"(,"order_type":"Pickup","type":"online_order"})"});
}

TEST_F(PublicOrder, OrderTypeAndPaymentMethodRules) {
    std::int64_t id = item("Köfte", 1000);
    const std::string line = R"([{"menu_item_id":)" + std::to_string(id) + R"(,"quantity":1}])";
    // Only the exact word, in any case, is a pickup; a leading space or a gap inside makes it a
    // delivery. A missing, blank or null payment method becomes "Cash on Delivery".
    struct Case {
        std::string order_type, payment, want_type, want_payment;
    } cases[] = {
        {"PICKUP", "", "Pickup", "Cash on Delivery"},
        {"Pickup", R"("payment_method":"   ",)", "Pickup", "Cash on Delivery"},
        {" pickup", R"("payment_method":null,)", "Delivery", "Cash on Delivery"},
        {"pick up", R"("payment_method":"Card at Door",)", "Delivery", "Card at Door"},
        {"delivery", "", "Delivery", "Cash on Delivery"},
    };
    for (const Case& c : cases) {
        auto r = submit(R"({"order_type":")" + c.order_type +
                        R"(","customer_name":" Ada ","customer_phone":"0555",)" + c.payment +
                        R"("items":)" + line + "}");
        // Stops on a refusal, because column() would otherwise read the order of the previous case
        // and check that instead.
        ASSERT_EQ(r.status, 200) << c.order_type;
        EXPECT_EQ(column("order_type"), c.want_type) << c.order_type;
        EXPECT_EQ(column("payment_method"), c.want_payment) << c.order_type;
        EXPECT_EQ(column("customer_name"), "Ada");
    }
}

TEST_F(PublicOrder, RefusalsBeforeAnythingIsStored) {
    std::int64_t id = item("Köfte", 1000);
    std::int64_t extra = option(id, "Sos", 0);
    std::int64_t dear = item("Altın", 1'000'000'000'000'000);  // the largest amount, 10^15 cents
    // Repeats the same item count times; fields is pasted after the id and must therefore start
    // with a comma.
    auto lines = [](std::int64_t item_id, std::size_t count, const std::string& fields) {
        std::string out = "[";
        for (std::size_t i = 0; i < count; ++i)
            out += (i ? "," : "") + (R"({"menu_item_id":)" + std::to_string(item_id) + fields + "}");
        return out + "]";
    };
    // Repeats one option id, so the limit of 50 counts entries, not different options.
    auto options = [&](std::size_t count) {
        std::string ids;
        for (std::size_t i = 0; i < count; ++i) ids += (i ? "," : "") + std::to_string(extra);
        return R"(,"quantity":1,"option_ids":[)" + ids + "]";
    };
    // A valid line, so that the payment method is the only reason left for refusing these orders.
    const std::string one = lines(id, 1, R"(,"quantity":1)");
    const std::string too_many = R"({"error":"An order may hold at most 200 lines."})";
    const std::string too_many_options = R"({"error":"A line may hold at most 50 options."})";
    const std::string bad_method = R"({"error":"Unsupported payment method."})";
    // The largest quantity times 1000 overflows 64 bits; two lines of 10^15 cents sum to 2 x
    // 10^15; and one such line is in range until its tax of 10^14 is added.
    const std::string out_of_range = R"({"error":"The order total is out of range."})";
    const std::pair<std::string, std::string> cases[] = {
        {order_json(lines(id, 201, R"(,"quantity":1)")), too_many},
        {order_json(lines(id, 1, options(51))), too_many_options},
        // Only the methods the page offers: a guest cannot pass an order off as prepaid.
        {order_json(one, R"("payment_method":"Getir Yemek • Getir Online","note":"[Getir Yemek #G-101]",)"), bad_method},
        {order_json(one, R"("payment_method":"Card",)"), bad_method},
        // Checked money: a product, a sum or the tax beyond the largest amount.
        {order_json(lines(id, 1, R"(,"quantity":9223372036854775807)")), out_of_range},
        {order_json(lines(dear, 2, R"(,"quantity":1)")), out_of_range},
        {order_json(lines(dear, 1, R"(,"quantity":1)")), out_of_range},  // + 10 % tax
    };
    // The failure text is cut to 200 characters because the body with 201 lines is long.
    for (const auto& [body, answer] : cases) {
        auto r = submit(body);
        EXPECT_EQ(r.status, 400) << body.substr(0, 200);
        EXPECT_EQ(r.body, answer) << body.substr(0, 200);
    }
    // All the refusals above must have left the table empty; the count of 2 at the end relies on
    // it too.
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 0);
    EXPECT_TRUE(events().empty());

    // The limits themselves are accepted.
    EXPECT_EQ(submit(order_json(lines(id, 200, R"(,"quantity":1)"))).status, 200);
    // Fifty copies of the same option are accepted, so a duplicate id is not an error.
    EXPECT_EQ(submit(order_json(lines(id, 1, options(50)))).status, 200);
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 2);
}

TEST_F(PublicOrder, AnInactiveItemFailsTheWholeOrder) {
    std::int64_t good = item("Köfte", 1000);
    // The inactive item comes second, after a line that is fine by itself, so the test shows that
    // the good line is not stored alone.
    std::int64_t gone = item("Eski", 500, false);
    auto r = submit(order_json(R"([{"menu_item_id":)" + std::to_string(good) +
                               R"(,"quantity":1},{"menu_item_id":)" + std::to_string(gone) +
                               R"(,"quantity":1}])"));
    EXPECT_EQ(r.status, 500);
    // The body is the plain text of the failed lookup, not a JSON error as for the refusals with
    // 400.
    EXPECT_EQ(r.body, "Query returned no rows");
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 0);
    EXPECT_TRUE(events().empty());
}

TEST_F(PublicOrder, EveryOrderIsPrintedForItsStation) {
    testsupport::FakePrinter kitchen;
    // The fake printer's address goes into the name column, which is where the server finds the
    // target, and the role matches the item's station.
    insert("INSERT INTO printers (name, role) VALUES (?1, 'Kitchen')", kitchen.address());
    exec("UPDATE printer_settings SET auto_print_online = 0");  // not consulted on this road
    std::int64_t id = item("Köfte", 1000);
    ASSERT_EQ(submit(order_json(R"([{"menu_item_id":)" + std::to_string(id) + R"(,"quantity":3}])")).status,
              200);
    // Waits for the job instead of reading at once, as it may reach the printer after the guest
    // has the answer.
    auto jobs = kitchen.wait_for(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_NE(jobs[0].find("Ada"), std::string::npos);
}

// A guest's text full of printer commands and line breaks is stored without the commands (a
// name without its line breaks, a note with them), and its ticket holds only the frame's own
// commands, the forged line of the note indented under it.
TEST_F(PublicOrder, ControlBytesInAGuestOrderAreDroppedAndNeverPrinted) {
    testsupport::FakePrinter kitchen;
    insert("INSERT INTO printers (name, role) VALUES (?1, 'Kitchen')", kitchen.address());
    std::int64_t id = item("Köfte", 1000);
    // ESC p 0 (drawer), GS V (cut), ESC @ (reset), DEL and a C1 control (U+009B).
    const std::string commands = R"(\u001bp0\u0019\u0019\u001dVB\u001b@\u007f\u009b)";
    auto r = submit(R"({"order_type":"delivery","customer_name":"Ada)" + commands +
                    R"(\r\nBey","customer_phone":"0555\n)" + commands +
                    R"(","delivery_address":"Kordon\r\nNo 5","note":"acele)" + commands +
                    R"(\r\nÖDENDİ (ONLINE KART) - TAHSİLAT YOK","items":[{"menu_item_id":)" +
                    std::to_string(id) + R"(,"quantity":1}]})");
    ASSERT_EQ(r.status, 200) << r.body;
    // The line break between the two parts of the name becomes a single space.
    EXPECT_EQ(column("customer_name"), "Adap0VB@ Bey");
    // The note keeps its line break as it was sent, so indenting it is left to the ticket.
    EXPECT_EQ(column("note"), "acelep0VB@\r\nÖDENDİ (ONLINE KART) - TAHSİLAT YOK");

    auto jobs = kitchen.wait_for(1);
    ASSERT_EQ(jobs.size(), 1u);
    auto text = testsupport::framed_text(jobs[0]);
    // The checks below dereference the result, so the test has to stop when there is none.
    ASSERT_TRUE(text) << jobs[0];
    EXPECT_EQ(testsupport::control_bytes(*text), "") << *text;
    // The note's second line is indented by six spaces, the width of "Note: ", so it cannot pass
    // for a line of the ticket itself. It is compared in code page 857, as the ticket's bytes are.
    for (const std::string& line :
         {std::string("Customer: Adap0VB@ Bey\n"), std::string("Phone: 0555 p0VB@\n"),
          std::string("Address: Kordon No 5\n"),
          "Note: acelep0VB@\n      " + printer::to_cp857("ÖDENDİ (ONLINE KART) - TAHSİLAT YOK\n")})
        EXPECT_NE(text->find(line), std::string::npos) << line << " in " << *text;
}

// A burst of orders from one address: the first few are taken, the rest refused with 429 and
// a JSON error before anything is stored or printed; another address still orders.
TEST_F(PublicOrder, ABurstFromOneAddressIsPaced) {
    // The pacer now runs on a clock that stands still, so no allowance comes back while the loop
    // posts.
    auto t = paced(*server->state().public_order_pacer, app::PostPacer::public_orders());
    testsupport::FakePrinter kitchen;
    insert("INSERT INTO printers (name, role) VALUES (?1, 'Kitchen')", kitchen.address());
    const std::string order = one_kofte_order();
    auto from = [&](const std::string& address) { return submit_from(address, order); };
    int taken = 0;
    HttpResponse refused;
    for (int i = 0; i < 30; ++i) {
        auto r = from("127.0.0.31");
        if (r.status == 200) ++taken;
        else refused = r;
    }
    // Four orders pass at once and the other 26 are refused.
    EXPECT_EQ(taken, 4);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.header("Retry-After"), "15");
    EXPECT_EQ(refused.body,
              R"({"error":"Too many orders from this device. Please wait 15 seconds and try again."})");
    // Rows and messages both match the four accepted orders.
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 4);
    EXPECT_EQ(events().size(), 4u);

    EXPECT_EQ(from("127.0.0.32").status, 200) << "another guest";
    *t += std::chrono::seconds(15);
    // The clock has moved by the 15 seconds named in Retry-After, which gives this address one
    // order back.
    EXPECT_EQ(from("127.0.0.31").status, 200) << "a quarter minute later, one more";
    // Four from the burst, one from the other guest and one after the wait make six tickets.
    EXPECT_EQ(kitchen.wait_for(6).size(), 6u);
    // Gives a surplus ticket time to arrive; counting right after the sixth could miss a seventh.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(kitchen.received().size(), 6u);
}

// A guest whose answer was lost posts the same order again with its key: the first order comes
// back (same order_id) and nothing is stored, printed or announced again, also when the two
// posts race each other; a key a day old places a new order, and an unusable key is refused.
TEST_F(PublicOrder, OneKeyPlacesOneOrder) {
    testsupport::FakePrinter kitchen;
    insert("INSERT INTO printers (name, role) VALUES (?1, 'Kitchen')", kitchen.address());
    const std::string order = one_kofte_order();
    // The body is the same every time, so the key alone decides whether a post is a repeat.
    auto keyed = [&](const std::string& key) {
        return testsupport::http_post_json(url(), "/api/public/order", order,
                                           {{"Idempotency-Key", key}});
    };
    auto first = keyed("0b9f7c1e-5d1a-4c7e-9a51-3f1f0c2d9e11");
    ASSERT_EQ(first.status, 200) << first.body;
    auto again = keyed("0b9f7c1e-5d1a-4c7e-9a51-3f1f0c2d9e11");
    EXPECT_EQ(again.status, 200);
    // The body names the order_id, so equal bodies mean the same order.
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 1);
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(kitchen.wait_for(1).size(), 1u);

    // Racing posts of one key: one order between them, and both answers name it.
    std::vector<HttpResponse> raced(8);
    std::vector<std::thread> posts;
    for (auto& r : raced) posts.emplace_back([&] { r = keyed("race-key"); });
    // The answers may be read only after all the threads have finished writing them.
    for (auto& t : posts) t.join();
    for (const auto& r : raced) {
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, raced.front().body);
    }
    // One order from the first key and one from the eight racing posts.
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 2);
    // The bus was emptied by the earlier check, so this counts the race alone.
    EXPECT_EQ(events().size(), 1u);

    // A day later the key is forgotten; another key, or none, is another order.
    exec("UPDATE public_order_keys SET created_at = created_at - 86400");
    EXPECT_NE(keyed("race-key").body, raced.front().body);
    EXPECT_EQ(submit(order).status, 200);
    // The two from before, one for the expired key and one without a key.
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Four orders and four tickets: no repeat was printed, and the pause gives a late one time to
    // show up.
    EXPECT_EQ(kitchen.received().size(), 4u);

    // Empty, blank, 129 characters long, with a space inside, and with letters outside ASCII.
    for (const std::string& bad : std::vector<std::string>{"", "   ", std::string(129, 'k'), "two words", "ключ"}) {
        auto r = keyed(bad);
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.body, R"({"error":"Invalid Idempotency-Key."})");
    }
    // A bad key refuses the order itself; it is not placed as if no key had been sent.
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 4);
}

// A flood of orders from 40 addresses: their first orders are all taken, their repeat orders
// only as far as the venue's bound goes (then 429 saying so), and a guest on a fresh phone
// still orders.
TEST_F(PublicOrder, AFreshGuestOrdersDuringAFloodFromManyAddresses) {
    // The returned clock can be dropped because the pacer's function shares it; time stands still
    // for the whole test.
    paced(*server->state().public_order_pacer, app::PostPacer::public_orders());
    const std::string order = one_kofte_order();
    auto from = [&](const std::string& address) { return submit_from(address, order); };
    int taken = 0;
    HttpResponse refused;
    // The first round holds the first order of each address, the second their repeats. Two orders
    // stay within the four that one address may send, so the refusals come from the venue's bound.
    for (int round = 0; round < 2; ++round)
        for (int a = 0; a < 40; ++a) {
            auto r = from("127.0.3." + std::to_string(a + 1));
            if (r.status == 200) ++taken;
            else refused = r;
        }
    // All 40 first orders pass and 30 of the 40 repeats; the last ten are refused.
    EXPECT_EQ(taken, 40 + 30);
    EXPECT_EQ(refused.status, 429);
    // The venue's bound asks for a shorter wait than the 15 seconds of a single address, and its
    // message differs as well.
    EXPECT_EQ(refused.header("Retry-After"), "2");
    EXPECT_EQ(refused.body,
              R"({"error":"The venue is receiving too many orders right now; please try again in 2 s"})");
    // The clock has not moved, so repeat orders would still be refused at this moment; a first
    // order from a new address passes all the same.
    auto fresh = from("127.0.4.1");
    EXPECT_EQ(fresh.status, 200) << fresh.body;
    // The 70 orders of the flood and the fresh guest's one.
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), 71);
}

}  // namespace
}  // namespace korvel::online_test
