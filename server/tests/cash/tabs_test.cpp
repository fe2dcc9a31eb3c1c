// Tab settlement, loyalty stamps and the customer endpoints over HTTP.
#include <nlohmann/json.hpp>

#include "cash_server.hpp"
#include "db/cloud_events.hpp"
#include "db/shifts.hpp"

namespace korvel::cash_test {
namespace {

// The helpers write rows straight to the database, bypassing the routes, so a test starts with no
// events or outbox rows of its own making. Those that add a row return its id.
class Tabs : public CashServer {
protected:
    std::int64_t customer(const std::string& name, std::int64_t stamps = 0,
                          const std::string& phone = "") {
        return insert("INSERT INTO customers (name, phone, stamps, created_at) VALUES (?1, ?2, ?3, 'then')",
                      name, phone, stamps);
    }
    // Makes a new table for each order. The order is already closed and its payment_method reads
    // "Açık Hesap", the open account, but it has no payment rows until payment() adds them.
    std::int64_t order() {
        std::int64_t table = insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('M1', 'Salon', 2)");
        return insert("INSERT INTO orders (table_id, status, payment_method, created_at, updated_at) "
                      "VALUES (?1, 'closed', 'Açık Hesap', 'then', 'then')",
                      table);
    }
    // Adds the row only and leaves orders.payment_method alone. A test that sees that text change
    // therefore knows the settlement rewrote it.
    void payment(std::int64_t order_id, const std::string& method, std::int64_t cents) {
        insert("INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
               "VALUES (?1, ?2, ?3, 'then')",
               order_id, method, cents);
    }
    std::int64_t tab(std::int64_t customer_id, std::int64_t order_id, std::int64_t amount,
                     const std::string& uid = "tab-uid-1") {
        return insert("INSERT INTO customer_tabs (tab_uid, customer_id, order_id, amount_cents, "
                      "created_at) VALUES (?1, ?2, ?3, ?4, 'then')",
                      uid, customer_id, order_id, amount);
    }
    ts::HttpResponse settle(std::int64_t tab_id, const std::string& body, const std::string& staff = "") {
        return form("/tabs/" + std::to_string(tab_id) + "/settle", body, staff);
    }
    // Reads as paid cents, status and 1 or 0 for whether settled_at is filled: "3000|open|0" is a
    // tab part paid with 30.00.
    std::string tab_state(std::int64_t tab_id) {
        return text("SELECT paid_cents || '|' || status || '|' || (settled_at <> '') FROM customer_tabs "
                    "WHERE id = ?1",
                    tab_id);
    }
    // The order's payments as "method:cents" joined by ",", lowest id first.
    std::string payments(std::int64_t order_id) { return ts::order_payments_text(db, order_id); }
    std::string method_text(std::int64_t order_id) {
        return text("SELECT payment_method FROM orders WHERE id = ?1", order_id);
    }
    // Reads the stored outbox without emptying it, so the list keeps growing through a test,
    // unlike events(), which forgets what it has returned.
    std::vector<nlohmann::json> settled_events() {
        std::vector<nlohmann::json> out;
        auto c = db::lock_conn(db);
        auto st = c->prepare("SELECT payload_json FROM sync_outbox WHERE event_type = 'tab_settled' ORDER BY id");
        while (st.step()) out.push_back(nlohmann::json::parse(st.text(0)));
        return out;
    }
};

// A settlement moves money between payment rows and leaves the order's total alone: the open
// account shrinks by what is paid and the real method gains it. 10000 becomes 7000 + 3000, and
// then 3000 + 7000 with the open account row gone.
TEST_F(Tabs, PartThenRestOfATab) {
    const std::int64_t o = order();
    payment(o, "Açık Hesap", 10000);
    const std::int64_t t = tab(customer("Deniz"), o, 10000);

    EXPECT_TRUE(redirects_to(settle(t, "method=Card&amount=30", "Muhasebe"), "/cash-register?tab=tabs"));
    EXPECT_EQ(tab_state(t), "3000|open|0");
    EXPECT_EQ(payments(o), "Açık Hesap:7000,Card:3000");
    // The order's text is rebuilt from its payment rows, lowest id first, joined by " + ".
    EXPECT_EQ(method_text(o), "Açık Hesap + Card");
    EXPECT_EQ(events(), std::vector<std::string>{"sync_needed"});

    // 0 pays the whole remainder.
    EXPECT_TRUE(redirects_to(settle(t, "method=+Cash+&amount=0"), "/cash-register?tab=tabs"));
    EXPECT_EQ(tab_state(t), "10000|settled|1");
    EXPECT_EQ(payments(o), "Card:3000,Cash:7000");
    EXPECT_EQ(method_text(o), "Card + Cash");
    EXPECT_TRUE(text("SELECT created_at FROM order_payments WHERE payment_method = 'Cash'").ends_with("+00:00"));

    auto ev = settled_events();
    ASSERT_EQ(ev.size(), 2u);
    // The whole text is compared, so a changed, added or lost key fails here; nlohmann::json
    // writes keys in alphabetical order. The time is copied from the event itself. total_cents is
    // this payment's 3000, not the tab's 10000.
    EXPECT_EQ(ev[0].dump(), R"({"amount_cents":3000,"customer_name":"Deniz","method":"Card","settled_at":)" +
                                nlohmann::json(ev[0]["settled_at"]).dump() +
                                R"(,"tab_uid":"tab-uid-1","total_cents":3000})");
    EXPECT_EQ(ev[1]["amount_cents"], 7000);
    EXPECT_EQ(ev[1]["method"], "Cash");
    // The event that completes the tab carries the same time that is stored on the tab.
    EXPECT_EQ(ev[1]["settled_at"], text("SELECT settled_at FROM customer_tabs WHERE id = ?1", t));

    // A settled tab is never changed again.
    events();
    EXPECT_TRUE(redirects_to(settle(t, "method=Cash&amount=5"), "/cash-register?tab=tabs"));
    EXPECT_EQ(payments(o), "Card:3000,Cash:7000");
    EXPECT_EQ(settled_events().size(), 2u);
    EXPECT_TRUE(events().empty());
}

// The tab takes the smaller of the amount and the remainder, and an amount that is zero, negative
// or rounds to 0 cents pays it all. Input it cannot use changes neither tab nor payments.
TEST_F(Tabs, AmountsMethodsAndMissingRows) {
    // Unchanged cases still show "Açık Hesap" alone as the method text, because order() set it and
    // no settlement rebuilt it. When it is rebuilt a method is named once, so two Card rows give
    // just "Card". The open account is recognised as a method after trimming and in other letter
    // case.
    struct Case {
        const char* body;
        const char* payments;  // after settling a 50.00 tab on an order paid Card 10.00 + tab 50.00
        const char* tab;
        const char* method_text;
    } cases[] = {
        // More than is open pays the remainder.
        {"method=Card&amount=80", "Card:1000,Card:5000", "5000|settled|1", "Card"},
        {"method=Cash&amount=-2", "Card:1000,Cash:5000", "5000|settled|1", "Card + Cash"},
        // A blank method is Cash.
        {"method=+&amount=20", "Card:1000,Açık Hesap:3000,Cash:2000", "2000|open|0",
         "Card + Açık Hesap + Cash"},
        {"method=Cash&amount=0.004", "Card:1000,Cash:5000", "5000|settled|1", "Card + Cash"},
        // No real amount, or the open account itself as the method: the tab stays as it was.
        {"method=Cash&amount=inf", "Card:1000,Açık Hesap:5000", "0|open|0", "Açık Hesap"},
        {"method=Cash&amount=1e300", "Card:1000,Açık Hesap:5000", "0|open|0", "Açık Hesap"},
        {"method=Cash&amount=NaN", "Card:1000,Açık Hesap:5000", "0|open|0", "Açık Hesap"},
        {"method=Cash&amount=10000000000000.01", "Card:1000,Açık Hesap:5000", "0|open|0", "Açık Hesap"},
        {"method=A%C3%A7%C4%B1k+Hesap&amount=20", "Card:1000,Açık Hesap:5000", "0|open|0", "Açık Hesap"},
        {"method=+A%C3%A7%C4%B1k+HESAP+&amount=0", "Card:1000,Açık Hesap:5000", "0|open|0", "Açık Hesap"},
    };
    for (const auto& c : cases) {
        // Tabs and payments go before the orders they refer to, and each case begins with 1000 on
        // Card and 5000 on the open account.
        sql("DELETE FROM customer_tabs; DELETE FROM order_payments; DELETE FROM orders");
        const std::int64_t o = order();
        payment(o, "Card", 1000);
        payment(o, "Açık Hesap", 5000);
        const std::int64_t t = tab(customer("X"), o, 5000);
        settle(t, c.body);
        EXPECT_EQ(payments(o), c.payments) << c.body;
        EXPECT_EQ(tab_state(t), c.tab) << c.body;
        EXPECT_EQ(method_text(o), c.method_text) << c.body;
    }

    // A tab without a uid gets one; an order whose open-account row is gone is settled anyway.
    sql("DELETE FROM sync_outbox");
    const std::int64_t o = order();
    payment(o, "Card", 100);
    const std::int64_t t = tab(customer("Y"), o, 2500, "");
    settle(t, "method=Cash&amount=25");
    EXPECT_EQ(tab_state(t), "2500|settled|1");
    EXPECT_EQ(payments(o), "Card:100,Cash:2500");
    const std::string uid = text("SELECT tab_uid FROM customer_tabs WHERE id = ?1", t);
    // 36 characters is the length of a UUID written with its hyphens. The new uid is saved on the
    // tab and sent in the event, so both sides know the tab by the same name.
    EXPECT_EQ(uid.size(), 36u);
    EXPECT_EQ(settled_events().at(0)["tab_uid"], uid);

    // No such tab, or a tab whose customer is gone: nothing.
    events();
    const std::int64_t orphan = tab(customer("Z"), o, 100);
    // With foreign keys enforced, SQLite would not let the customer go and leave the tab pointing
    // at nothing. Enforcement is switched back on before the request.
    sql("PRAGMA foreign_keys = OFF; DELETE FROM customers WHERE name = 'Z'; PRAGMA foreign_keys = ON");
    for (std::int64_t id : {orphan, std::int64_t{999999}})
        EXPECT_TRUE(redirects_to(settle(id, "method=Cash&amount=1"), "/cash-register?tab=tabs"));
    // Still only customer Y's settlement, so neither the orphan nor the unknown id added one.
    EXPECT_EQ(settled_events().size(), 1u);
    EXPECT_TRUE(events().empty());
}

// A guest's tab opened at another installation (recorded here from its events) and paid back
// at this till: the cash is in this drawer; the other till's own cash sale is not.
TEST_F(Tabs, ASettlementHereOfARecordedTabIsThisDrawersCash) {
    // The name has to equal the "t" value in the order_closed payload below.
    insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('Bahçe 1', 'Bahçe', 2)");
    form("/cash-register/open", "opened_by=Ali&opening_cash=100");
    // The recorded events are dated to the moment this shift opened. Their cash is then left out
    // for coming from another till and not for being too old.
    const std::string at = text("SELECT opened_at FROM shifts");
    auto ev = [&](std::int64_t id, const char* type, nlohmann::json payload, std::int64_t total) {
        return nlohmann::json{{"id", id},          {"event_id", std::string("e-") + type},
                              {"event_type", type}, {"payload", std::move(payload)},
                              {"total_cents", total}, {"created_at", at}};
    };
    // The sale comes before its tab, and its open account line of 4000 equals the tab's amount.
    // With 2500 in cash the total is 6500.
    const nlohmann::json page = nlohmann::json::array(
        {ev(1, "order_closed", {{"t", "Bahçe 1"},
                                   {"p", nlohmann::json::array({nlohmann::json::array({"Açık Hesap", 4000}),
                                                                nlohmann::json::array({"Cash", 2500})})}}, 6500),
         ev(2, "tab_opened", {{"tab_uid", "cloud-tab"}, {"customer_name", "Deniz"}, {"amount_cents", 4000}}, 4000)});
    db::apply_cloud_events(db, page.get_ref<const nlohmann::json::array_t&>());
    const std::int64_t t = value("SELECT id FROM customer_tabs WHERE tab_uid = 'cloud-tab'");
    // Only the opening 100.00 is expected so far; the 25.00 taken in cash at the other till is not
    // added.
    ASSERT_EQ(db::current_shift_summary(db)->expected_display, "100.00");

    EXPECT_TRUE(redirects_to(settle(t, "method=Cash&amount=40"), "/cash-register?tab=tabs"));
    EXPECT_EQ(tab_state(t), "4000|settled|1");
    auto s = db::current_shift_summary(db);
    // The settlement alone makes up the cash sales, 40.00, and the expected drawer is 100.00 +
    // 40.00.
    EXPECT_EQ(s->cash_sales_display, "40.00");
    EXPECT_EQ(s->expected_display, "140.00");
}

// Refunding or voiding can leave the tab open, so settling has to look at the order's status too.
// The caller sees the ordinary redirect while tab and payments stay as they were.
TEST_F(Tabs, AnOpenTabOfAReversedSaleTakesNoMoney) {
    for (const char* status : {"refunded", "voided"}) {
        sql("DELETE FROM customer_tabs; DELETE FROM order_payments; DELETE FROM orders");
        const std::int64_t o = order();
        // Needs no WHERE, because the deletes above leave this order as the only one.
        sql(std::string("UPDATE orders SET status = '") + status + "'");
        payment(o, "Açık Hesap", 5000);
        const std::int64_t t = tab(customer("X"), o, 5000);
        EXPECT_TRUE(redirects_to(settle(t, "method=Cash&amount=0"), "/cash-register?tab=tabs"));
        EXPECT_EQ(tab_state(t), "0|open|0") << status;
        EXPECT_EQ(payments(o), "Açık Hesap:5000") << status;
    }
    EXPECT_TRUE(settled_events().empty());
}

// The trigger makes the outbox insert fail. Tab, payment rows and order text must all read as
// before, which holds only if they are written in one transaction with the outbox row.
TEST_F(Tabs, AFailedStepUndoesTheWholeSettlement) {
    const std::int64_t o = order();
    payment(o, "Açık Hesap", 4000);
    const std::int64_t t = tab(customer("Deniz"), o, 4000);
    sql("CREATE TRIGGER refuse_settled BEFORE INSERT ON sync_outbox "
        "WHEN NEW.event_type = 'tab_settled' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto r = settle(t, "method=Card&amount=10");
    // Dropped right after the request, so the checks run on a database without it.
    sql("DROP TRIGGER refuse_settled");
    EXPECT_TRUE(redirects_to(r, "/cash-register?tab=tabs"));
    EXPECT_EQ(tab_state(t), "0|open|0");
    EXPECT_EQ(payments(o), "Açık Hesap:4000");
    EXPECT_EQ(method_text(o), "Açık Hesap");
    // The sync worker must not be woken for a settlement that was rolled back.
    EXPECT_TRUE(events().empty());
    // The redirect hides the failure; the log keeps it.
    EXPECT_NE(main_log().find("Tab #" + std::to_string(t) + " not settled: refused"), std::string::npos)
        << main_log();
}

// Only the exact text "redeem" takes stamps off; other casing, a leading space, an empty value or
// no action adds one. Redeeming takes 10 and stops at 0: 11 becomes 1, and the next redeem gives 0
// and not -9.
TEST_F(Tabs, Stamps) {
    const std::int64_t c = customer("Deniz", 7);
    auto stamps = [&] { return value("SELECT stamps FROM customers WHERE id = ?1", c); };
    const std::string path = "/customers/" + std::to_string(c) + "/stamp";
    struct Step {
        const char* body;
        std::int64_t after;
    } steps[] = {{"", 8}, {"action=Redeem", 9}, {"action=+redeem", 10}, {"action=", 11},
                 {"action=redeem", 1}, {"action=redeem", 0}};
    for (const auto& s : steps) {
        EXPECT_TRUE(redirects_to(form(path, s.body, "Kasiyer"), "/cash-register?tab=tabs"));
        EXPECT_EQ(stamps(), s.after) << s.body;
    }
    // A number with no matching customer is redirected quietly, while an id that is not a number
    // does not match the route and gets a 404.
    EXPECT_TRUE(redirects_to(form("/customers/999999/stamp", ""), "/cash-register?tab=tabs"));
    EXPECT_EQ(form("/customers/x/stamp", "").status, 404);
    EXPECT_TRUE(events().empty());
}

// The two form routes send refused staff to their first module. The JSON endpoints answer 401 with
// an empty body, since their caller expects data and not a page.
TEST_F(Tabs, RefusedStaff) {
    const std::int64_t o = order();
    const std::int64_t t = tab(customer("Deniz", 3), o, 1000);
    struct Case {
        const char* staff;
        const char* location;
    } cases[] = {{"Kurye", "/online"}, {"Mutfak", "/kds"}, {"Ayar", "/settings"}, {"Hiç", "/"}};
    for (const auto& c : cases) {
        EXPECT_TRUE(redirects_to(settle(t, "method=Cash&amount=1", c.staff), c.location)) << c.staff;
        EXPECT_TRUE(redirects_to(form("/customers/" + std::to_string(value("SELECT id FROM customers")) + "/stamp",
                                      "", c.staff),
                                 c.location));
        auto list = get("/api/tabs/customers", c.staff);
        EXPECT_EQ(list.status, 401);
        EXPECT_EQ(list.body, "");
        auto add = json("/api/tabs/customers", R"({"name":"Yeni"})", c.staff);
        EXPECT_EQ(add.status, 401);
        EXPECT_EQ(add.body, "");
    }
    // Checked after all the refusals together: no payment, no stamp and no new customer got
    // through.
    EXPECT_EQ(tab_state(t), "0|open|0");
    EXPECT_EQ(value("SELECT stamps FROM customers"), 3);
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers"), 1);

    // The JSON endpoints need the right, not the cash register module.
    settings("cash_register_enabled = 0");
    EXPECT_EQ(get("/api/tabs/customers", "Muhasebe").status, 200);
    // The old /tabs address redirects even Hiç, who is refused elsewhere; the page it points to
    // makes its own decision.
    EXPECT_TRUE(redirects_to(get("/tabs", "Hiç"), "/cash-register?tab=tabs"));
}

TEST_F(Tabs, CustomerListAndCreate) {
    auto r = get("/api/tabs/customers");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, "[]");

    const std::int64_t deniz = customer("Deniz", 4, "0555");
    const std::int64_t ali = customer("Ali");
    const std::int64_t o = order();
    tab(deniz, o, 5000);
    // Has no WHERE, so it must run before the second tab is added. The first tab then owes 5000 -
    // 1250 = 3750 cents, the 37.50 in the list below.
    insert("UPDATE customer_tabs SET paid_cents = 1250");
    tab(deniz, o, 100);
    // Once settled, this tab leaves both the open count and the balance, though nothing is
    // recorded as paid on it.
    sql("UPDATE customer_tabs SET status = 'settled' WHERE amount_cents = 100");
    r = get("/api/tabs/customers", "Kasiyer");
    // Compared as raw text, so key order matters: the list writes id first, whereas the create
    // answer below has its keys in alphabetical order. Ali, without tabs, still appears with
    // zeros.
    EXPECT_EQ(r.body, "[{\"id\":" + std::to_string(deniz) +
                          R"(,"name":"Deniz","phone":"0555","address":"","open_count":1,"open_balance_display":"37.50","stamps":4},{"id":)" +
                          std::to_string(ali) +
                          R"(,"name":"Ali","phone":"","address":"","open_count":0,"open_balance_display":"0.00","stamps":0}])");

    // An existing name in other ASCII case: its id, the name echoed as sent, the phone filled in.
    r = json("/api/tabs/customers", R"({"name":"  ali ","phone":" 0532 "})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"id\":" + std::to_string(ali) + R"(,"name":"ali","ok":true,"phone":"0532"})");
    EXPECT_EQ(text("SELECT phone FROM customers WHERE id = ?1", ali), "0532");

    // A null phone counts as empty and unknown keys are ignored.
    r = json("/api/tabs/customers", R"({"name":"Şule","phone":null,"extra":1})");
    EXPECT_EQ(r.status, 200);
    const std::int64_t sule = value("SELECT id FROM customers WHERE name = 'Şule'");
    EXPECT_EQ(r.body, "{\"id\":" + std::to_string(sule) + R"(,"name":"Şule","ok":true,"phone":""})");

    r = json("/api/tabs/customers", R"({"name":"   "})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"message":"Müşteri ad soyad boş olamaz.","ok":false})");
    // A missing name, a name that is not a string and broken JSON are all the client's error and
    // give 400, not 500.
    for (const char* bad : {R"({"phone":"1"})", R"({"name":5})", "{"})
        EXPECT_EQ(json("/api/tabs/customers", bad).status, 400) << bad;
    // Deniz, Ali and Şule: the match on "ali" reused its row and the rejected bodies added none.
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers"), 3);

    // Makes both endpoints fail in the database. The list hides that behind an empty array, while
    // create reports a 500.
    sql("ALTER TABLE customers RENAME TO customers_away");
    r = json("/api/tabs/customers", R"({"name":"Yeni"})");
    EXPECT_EQ(get("/api/tabs/customers").body, "[]");
    sql("ALTER TABLE customers_away RENAME TO customers");
    EXPECT_EQ(r.status, 500);
    // Only the start and end are compared, because the error text between them comes from the
    // failure itself.
    EXPECT_TRUE(r.body.starts_with(R"({"message":"Müşteri eklenemedi: )")) << r.body;
    EXPECT_TRUE(r.body.ends_with(R"(","ok":false})")) << r.body;
}

}  // namespace
}  // namespace korvel::cash_test
