/*
 * Checks how a typed guest is matched to a stored customer, and how tabs and payments are listed,
 * ordered and summed. The helpers insert rows directly, so a test can plant data such as
 * namesakes, untidy names or overpaid tabs, and then call the functions under test on it. Amounts
 * are stored in cents and come back in the lists as text with two decimals. Many checks rely on
 * ids that start at 1 in a fresh database and rise in order of insertion.
 */
#include "db/tabs.hpp"

#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "memdb.hpp"

using namespace korvel;
using namespace korvel::db;
using testdb::exec;
using testdb::fresh_db;
using testdb::scalar_int;
using testdb::scalar_text;

namespace {

// Writes the name as given, without trimming it or looking for an existing match, which is how
// 'BARAN' and 'Baran' can stand side by side. The new id is read under the same lock as the
// insert, so no other insert on this connection can come between.
std::int64_t add_customer(const Db& db, const std::string& name, const std::string& phone = "",
                          const std::string& address = "") {
    auto conn = lock_conn(db);
    conn->execute(
        "INSERT INTO customers (name, phone, address, created_at) VALUES (?1, ?2, ?3, 't')", name,
        phone, address);
    return conn->last_insert_rowid();
}

// The id must belong to an existing customer, because the result of step is not tested before the
// column is read.
std::string phone_of(const Db& db, std::int64_t id) {
    auto conn = lock_conn(db);
    auto st = conn->prepare("SELECT phone FROM customers WHERE id = ?1");
    st.bind_all(id);
    st.step();
    return st.text(0);
}

std::int64_t customer_count(const Db& db) { return scalar_int(db, "SELECT COUNT(*) FROM customers"); }

// Names match by Turkish case rules: I is the capital of ı and İ that of i, so one guest typed
// with or without capitals is one customer, and the stored spelling stays as first typed.
TEST(Customers, FindOrCreateMatchesNamesByTurkishCaseFolding) {
    Db db = fresh_db();
    std::int64_t baran = add_customer(db, "BARAN");
    add_customer(db, "Baran");  // a younger namesake never wins
    std::int64_t sule = add_customer(db, "ŞULE");
    std::int64_t isik = add_customer(db, "IŞIK");
    std::int64_t ismail = add_customer(db, "İsmail");
    struct Case {
        const char* name;
        std::int64_t expected_id;  // 0: a new customer
    } cases[] = {
        {"  baran ", baran}, {"Baran", baran}, {"ŞULE", sule},  {"Şule", sule},
        {"şule", sule},      {"ışık", isik},   {"Işık", isik},  {"ismail", ismail},
        {"İSMAİL", ismail},  {"ISIK", 0},  // I is ı, S is s: another name
        {"ISMAIL", 0},       // ısmaıl, not ismail
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because the two names without a match add a customer and raise
        // the count for what follows.
        std::int64_t before = customer_count(db);
        std::int64_t id = find_or_create_customer(db, c.name, "");
        if (c.expected_id != 0) {
            EXPECT_EQ(id, c.expected_id);
            EXPECT_EQ(customer_count(db), before);
        } else {
            EXPECT_EQ(customer_count(db), before + 1);
            // ismail is the last customer planted, so a higher id means a row that was created by
            // this call.
            EXPECT_GT(id, ismail);
            EXPECT_EQ(find_or_create_customer(db, c.name, ""), id);  // found the next time
        }
    }
    EXPECT_EQ(scalar_text(db, "SELECT name FROM customers WHERE id = " + std::to_string(sule)), "ŞULE");
    // The guest details and the cloud's tab customers take the same rule.
    EXPECT_EQ(upsert_customer_contact(db, "şule", "", "Moda"), sule);
    // The upsert found the row by 'şule' and wrote the address; reading it back with 'Şule' shows
    // that guest_contact folds case in the same way.
    EXPECT_EQ(guest_contact(db, "Şule").address, "Moda");
}

// One guest typed with a double blank, a zero-width space or a no-break space is one customer,
// stored as the name reads; a name stored so before names were tidied is tidied when the
// database opens, and found again.
TEST(Customers, BlanksAndInvisibleCharactersDoNotMakeAnotherGuest) {
    Db db = fresh_db();
    std::int64_t ayse = find_or_create_customer(db, "Ayşe Kaya", "");
    // The spellings cover a double blank, a zero-width space, capitals with a no-break space and a
    // trailing joiner, direction marks around a tab, and a soft hyphen inside a word. Runs of
    // blanks of any of these kinds must become one blank, while invisible characters must vanish
    // without splitting the word they stand in.
    for (const char* typed : {"Ayşe  Kaya", "Ayşe\u200b Kaya", "AYŞE\u00a0KAYA\u200d", "\u2067Ayşe\t Kaya\u2069",
                              "Ay\u00adşe Kaya"}) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(find_or_create_customer(db, typed, ""), ayse);
        EXPECT_EQ(upsert_customer_contact(db, typed, "", ""), ayse);
    }
    // Getting the very next id also shows that none of the ten calls in the loop added a row.
    EXPECT_EQ(find_or_create_customer(db, "Ayşe Kayan", ""), ayse + 1);  // another name
    // A name made of blanks and invisible characters counts as blank. The order in which the two
    // calls run does not matter: the first creates the customer and the second finds it.
    EXPECT_EQ(find_or_create_customer(db, " \u200b ", ""), find_or_create_customer(db, "", ""));
    std::int64_t zeynep = find_or_create_customer(db, "  Zeynep\u200b   Ak ", "");
    EXPECT_EQ(scalar_text(db, "SELECT name FROM customers WHERE id = " + std::to_string(zeynep)), "Zeynep Ak");

    // Planted after the schema was set up, so migrate_schema has to run again to tidy it. That
    // call must also leave the tables and rows already there intact.
    std::int64_t old = add_customer(db, "Mert \u200bCan  Öz");
    migrate_schema(db);
    EXPECT_EQ(scalar_text(db, "SELECT name FROM customers WHERE id = " + std::to_string(old)), "Mert Can Öz");
    EXPECT_EQ(find_or_create_customer(db, "mert  can öz", ""), old);
    // The five are Ayşe Kaya, Ayşe Kayan, the customer for blank names, Zeynep Ak and Mert Can Öz.
    EXPECT_EQ(customer_count(db), 5);
}

TEST(Customers, FindOrCreateBlankNameIsGenelMusteriAndPhoneOnlyFillsEmpty) {
    Db db = fresh_db();
    std::int64_t g = find_or_create_customer(db, "   ", " 0555 111 ");
    EXPECT_EQ(scalar_text(db, "SELECT name FROM customers"), "Genel Müşteri");
    // Blanks around the phone are trimmed, while the one between the digits is kept.
    EXPECT_EQ(phone_of(db, g), "0555 111");
    // The blank name finds the same customer even though the phone differs; here the phone plays
    // no part in the match.
    EXPECT_EQ(find_or_create_customer(db, "", "0555 999"), g);
    EXPECT_EQ(phone_of(db, g), "0555 111");  // a stored phone is never overwritten

    std::int64_t ali = add_customer(db, "Ali");
    EXPECT_EQ(find_or_create_customer(db, "ali", ""), ali);
    // A lookup without a phone leaves the empty field empty, so the next call that brings one can
    // still fill it.
    EXPECT_EQ(phone_of(db, ali), "");
    EXPECT_EQ(find_or_create_customer(db, "ali", "0532"), ali);
    EXPECT_EQ(phone_of(db, ali), "0532");
    EXPECT_EQ(customer_count(db), 2);
    std::string created = scalar_text(db, "SELECT created_at FROM customers WHERE id = 1");
    // The time is written with a zero UTC offset. A text shorter than six characters would make
    // substr throw and fail the test.
    EXPECT_EQ(created.substr(created.size() - 6), "+00:00");
}

TEST(Customers, UpsertReplacesPhoneAndAddressButNeverTheName) {
    Db db = fresh_db();
    std::int64_t a = add_customer(db, "Ayşe", "111", "Old street");
    std::int64_t b = add_customer(db, "Burak", "222");

    // The phone belongs to Burak, the name to Ayşe: the older of the two wins.
    EXPECT_EQ(upsert_customer_contact(db, "Ayşe", "222", "New street"), a);
    EXPECT_EQ(phone_of(db, a), "222");
    EXPECT_EQ(scalar_text(db, "SELECT address FROM customers WHERE id = 1"), "New street");
    EXPECT_EQ(scalar_text(db, "SELECT name FROM customers WHERE id = 1"), "Ayşe");
    // The number is not taken away from Burak, so two customers now hold 222. The lookup by phone
    // alone that follows therefore has two candidates and again returns the older one.
    EXPECT_EQ(phone_of(db, b), "222");

    // Found by phone alone: the name given is not written.
    EXPECT_EQ(upsert_customer_contact(db, "Somebody", "222", "  "), a);
    // The address passed was just blanks, which counts as not given and leaves the stored one
    // alone.
    EXPECT_EQ(scalar_text(db, "SELECT address FROM customers WHERE id = 1"), "New street");
    EXPECT_EQ(scalar_text(db, "SELECT name FROM customers WHERE id = 1"), "Ayşe");
    EXPECT_EQ(customer_count(db), 2);

    // New customer without a phone.
    std::int64_t c = upsert_customer_contact(db, " Cem ", "", " Bahçe sk. 3 ");
    EXPECT_EQ(phone_of(db, c), "");
    // Joining both columns with a bar shows that name and address were trimmed at both ends. The
    // id is 3 because the earlier upserts added no customer.
    EXPECT_EQ(scalar_text(db, "SELECT name || '|' || address FROM customers WHERE id = 3"),
              "Cem|Bahçe sk. 3");
}

TEST(Customers, UpsertWithBlankNameMatchesPhoneOrGenelMusteri) {
    Db db = fresh_db();
    // Neither the phone nor the default name exists yet, so a customer is created under the
    // default name with this phone.
    std::int64_t created = upsert_customer_contact(db, "", "0500", "");
    EXPECT_EQ(scalar_text(db, "SELECT name FROM customers"), "Genel Müşteri");
    EXPECT_EQ(phone_of(db, created), "0500");

    Db db2 = fresh_db();
    std::int64_t phone_owner = add_customer(db2, "Deniz", "0600");
    std::int64_t generic = add_customer(db2, "Genel Müşteri", "");
    // No customer has 0700, so the blank name leads to the stored default customer, whose empty
    // phone is then filled.
    EXPECT_EQ(upsert_customer_contact(db2, "  ", "0700", ""), generic);
    EXPECT_EQ(phone_of(db2, generic), "0700");
    // Both the phone and the blank name have a match here. The owner of the phone, who is also the
    // older row, is returned.
    EXPECT_EQ(upsert_customer_contact(db2, "", "0600", ""), phone_owner);
}

std::int64_t add_order(const Db& db) {
    auto conn = lock_conn(db);
    conn->exec("INSERT INTO orders (table_id, created_at, updated_at) VALUES (1, 'x', 'x')");
    return conn->last_insert_rowid();
}

// Plants a tab with its own order and sets settled_at when the status is exactly "settled". Paid
// may exceed amount, which the tests use for overpaid tabs.
void add_tab(const Db& db, std::int64_t customer, std::int64_t amount, std::int64_t paid,
             const char* status, const char* table = "Table 1") {
    // add_order takes the connection lock and releases it on return, so it must run before conn is
    // locked here; the other way round would block forever.
    std::int64_t order = add_order(db);
    auto conn = lock_conn(db);
    conn->execute(
        "INSERT INTO customer_tabs (tab_uid, customer_id, order_id, table_name, amount_cents, "
        "paid_cents, status, created_at, settled_at) VALUES ('u', ?1, ?2, ?3, ?4, ?5, ?6, 'c', ?7)",
        customer, order, table, amount, paid, status,
        std::string(status) == "settled" ? "s" : "");
}

TEST(Tabs, OverviewCountsOpenBalancesAndOrdersOpenFirst) {
    Db db = fresh_db();
    auto empty = tabs_overview(db);
    EXPECT_EQ(empty.open_count, 0);
    EXPECT_EQ(empty.open_balance_display, "0.00");
    EXPECT_TRUE(empty.tabs.empty());

    std::int64_t ali = add_customer(db, "Ali", "0532");
    add_tab(db, ali, 5000, 1000, "open");     // tab 1: balance 40.00
    add_tab(db, ali, 3000, 3000, "settled");  // tab 2
    add_tab(db, ali, 2000, 2500, "open");     // tab 3: overpaid, balance 0
    add_tab(db, ali, 700, 0, "Open");         // tab 4: not exactly 'open'
    add_tab(db, ali, 1500, 0, "open", "");    // tab 5
    add_tab(db, ali, 900, 900, "settled");    // tab 6: newest of all

    auto o = tabs_overview(db);
    EXPECT_EQ(o.open_count, 3);
    // Tab 1 gives 40.00, tab 3 gives 0 and tab 5 gives 15.00. If the 5.00 overpaid on tab 3 were
    // set against the others, the sum would be 50.00.
    EXPECT_EQ(o.open_balance_display, "55.00");
    std::vector<std::int64_t> ids;
    for (const auto& t : o.tabs) ids.push_back(t.id);
    // Tabs that are exactly 'open' come first, newest id first, then all the others, also newest
    // first. Tab 4 with 'Open' therefore falls between the settled tabs 6 and 2.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 3, 1, 6, 4, 2}));
    const auto& overpaid = o.tabs[1];
    // Amount and paid are shown as stored; the floor of zero applies to the balance alone.
    EXPECT_EQ(overpaid.amount_display, "20.00");
    EXPECT_EQ(overpaid.paid_display, "25.00");
    EXPECT_EQ(overpaid.balance_display, "0.00");
    EXPECT_EQ(o.tabs[0].customer_name, "Ali");
    EXPECT_EQ(o.tabs[0].customer_phone, "0532");
    EXPECT_EQ(o.tabs[0].table_name, "");
    EXPECT_EQ(o.tabs[3].settled_at, "s");
    EXPECT_EQ(o.tabs[3].status, "settled");
}

TEST(Tabs, OverviewListsAtMost200AndNoSettledWhenOpenFill) {
    Db db = fresh_db();
    std::int64_t c = add_customer(db, "Ali");
    add_tab(db, c, 100, 0, "settled");
    {
        // This block ends before the next add_tab, which needs the lock for itself. The inserts
        // share one order and leave out paid_cents, so each tab owes its full 1.00.
        auto conn = lock_conn(db);
        conn->exec("INSERT INTO orders (table_id, created_at, updated_at) VALUES (1, 'x', 'x')");
        std::int64_t order = conn->last_insert_rowid();
        for (int i = 0; i < 205; ++i)
            conn->execute(
                "INSERT INTO customer_tabs (customer_id, order_id, amount_cents, status, created_at) "
                "VALUES (?1, ?2, 100, 'open', 'c')",
                c, order);
    }
    add_tab(db, c, 100, 0, "settled");
    auto o = tabs_overview(db);
    // Count and sum cover all 205 open tabs, although the list stops at 200.
    EXPECT_EQ(o.open_count, 205);
    EXPECT_EQ(o.open_balance_display, "205.00");
    ASSERT_EQ(o.tabs.size(), 200u);
    for (const auto& t : o.tabs) EXPECT_EQ(t.status, "open");
    // Id 1 is the first settled tab and the loop made 2 to 206. The settled tab 207 is newer
    // still, yet it must not push an open one out of the list.
    EXPECT_EQ(o.tabs.front().id, 206);
}

TEST(Tabs, CustomersWithBalanceOrderedByBalanceThenNewest) {
    Db db = fresh_db();
    std::int64_t a = add_customer(db, "A");  // no tabs
    std::int64_t b = add_customer(db, "B", "1", "Addr");
    std::int64_t c = add_customer(db, "C");  // only settled tabs
    std::int64_t d = add_customer(db, "D");
    std::int64_t e = add_customer(db, "E");  // an open tab paid in full
    std::int64_t f = add_customer(db, "F");  // owes less than B and D
    add_tab(db, b, 3000, 1000, "open");
    // Owed 20.00 on the first tab and -4.00 on this one: if the two were netted, B would come to
    // 16.00 and no longer tie with D.
    add_tab(db, b, 500, 900, "open");  // overpaid adds nothing
    add_tab(db, c, 4000, 4000, "settled");
    add_tab(db, d, 2000, 0, "open");
    add_tab(db, e, 1500, 1500, "open");
    add_tab(db, f, 100, 0, "open");
    exec(db, "UPDATE customers SET stamps = 7 WHERE name = 'D'");
    auto list = list_customers_with_balance(db);
    // B and D both owe 20.00: the higher id first, then F; E, C and A owe nothing, newest
    // first, E still counting its open tab.
    struct Row {
        std::int64_t id, open_count;
        const char* balance;
    } expected[] = {{d, 1, "20.00"}, {b, 2, "20.00"}, {f, 1, "1.00"},
                    {e, 1, "0.00"},  {c, 0, "0.00"},  {a, 0, "0.00"}};
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].id, expected[i].id);
        EXPECT_EQ(list[i].open_count, expected[i].open_count);
        EXPECT_EQ(list[i].open_balance_display, expected[i].balance);
    }
    EXPECT_EQ(list[0].stamps, 7);
    EXPECT_EQ(list[1].address, "Addr");
    EXPECT_EQ(list[1].phone, "1");
}

TEST(Tabs, OpenAccountPaymentIsTheEarliestInAnySpelling) {
    Db db = fresh_db();
    std::int64_t order = add_order(db);
    auto conn = lock_conn(db);
    // Each payment gets 100 times its position, so the amount confirms the id. Row 1 is another
    // method, row 2 has a trailing dot and row 3 a dotted i in the first word, so none of them
    // match. Row 4 matches once blanks and capitals are evened out, and it comes before the exact
    // spelling in row 5.
    for (const char* m : {"Cash", "Açık Hesap.", "Açik Hesap", " AÇIK HESAP ", "Açık Hesap"})
        conn->execute(
            "INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
            "VALUES (?1, ?2, 100 * (SELECT COUNT(*) + 1 FROM order_payments), 't')",
            order, m);
    auto p = find_open_account_payment(*conn, order);
    EXPECT_EQ(p.id, 4);
    EXPECT_EQ(p.amount_cents, 400);
    try {
        // No such order exists, and the caller gets a no-row error rather than an empty payment.
        find_open_account_payment(*conn, order + 1);
        FAIL() << "expected the no-row error";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.is_no_row());
    }
}

TEST(Tabs, CollectorsSkipUnreadableRows) {
    Db db = fresh_db();
    auto conn = lock_conn(db);
    conn->exec(
        "CREATE TEMP TABLE p (m, a);"
        "INSERT INTO p VALUES ('Cash', 1000), ('Card', 'ten'), (x'00', 5), ('Card', 250), "
        "('Cash', 1000);");
    auto st = conn->prepare("SELECT m, a FROM p ORDER BY rowid");
    auto pairs = collect_order_payments(st);
    // Row 2 has text for its amount and row 3 a blob for its method, so rows 1, 4 and 5 remain.
    // The two equal cash payments stay separate.
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].method, "Cash");
    EXPECT_EQ(pairs[1].method, "Card");
    EXPECT_EQ(pairs[1].amount_cents, 250);
    EXPECT_EQ(pairs[2].amount_cents, 1000);

    // With the method as the sole column, row 2 is readable again and just the blob is dropped,
    // which gives four names instead of three pairs.
    auto names_st = conn->prepare("SELECT m FROM p ORDER BY rowid");
    EXPECT_EQ(collect_payment_method_names(names_st),
              (std::vector<std::string>{"Cash", "Card", "Card", "Cash"}));

    auto none = conn->prepare("SELECT m, a FROM p WHERE 0");
    EXPECT_TRUE(collect_order_payments(none).empty());
}

TEST(Tabs, SearchRowsCarryZeroBalance) {
    Db db = fresh_db();
    std::int64_t a = add_customer(db, "Ali", "0532", "Ev");
    add_tab(db, a, 5000, 0, "open");
    auto conn = lock_conn(db);
    auto st = conn->prepare(
        "SELECT id, name, phone, COALESCE(address, ''), COALESCE(stamps, 0) FROM customers");
    auto rows = map_customer_search_rows(st);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].address, "Ev");
    // The customer does have an open tab of 50.00. The statement selects no balance, so the mapped
    // row carries zero and must not be taken as what the guest owes.
    EXPECT_EQ(rows[0].open_count, 0);
    EXPECT_EQ(rows[0].open_balance_display, "0.00");

    conn->exec("UPDATE customers SET stamps = 'many'");
    auto bad = conn->prepare(
        "SELECT id, name, phone, COALESCE(address, ''), COALESCE(stamps, 0) FROM customers");
    // COALESCE replaces NULL but lets the text 'many' through. Unlike the payment collectors
    // above, this mapper throws on an unreadable row instead of skipping it.
    EXPECT_THROW(map_customer_search_rows(bad), DbError);
}

}  // namespace
