// Tables and custom buttons, staff members, payment methods and the starter menus over HTTP.
#include "settings/settings_venue.hpp"
#include "util/strings.hpp"

namespace korvel::testing {
namespace {

// Fixture for the floor and starter menu tests. It starts each test with no orders and no tables,
// so the tests can compare absolute row counts without knowing what the venue was seeded with.
class FloorForms : public SettingsVenue {
protected:
    // The rows that point at others go first: payments and items before their orders, orders
    // before their tables. In another order an enforced foreign key would stop the script halfway.
    FloorForms() {
        exec("DELETE FROM order_payments; DELETE FROM order_items; DELETE FROM orders; DELETE FROM tables_rooms;");
    }
};

// Posts url-encoded bodies and reads the stored rows back. A plus sign decodes to a space, so
// "+Masa+9+" arrives as " Masa 9 " and the lookup for 'Masa 9' finds a row only if the form
// trimmed it.
TEST_F(FloorForms, TablesAndButtonsAreTrimmedAndGetTheirFixedValues) {
    // Each pair is the count sent and the count expected in the row: "0" and "-4" are raised to 1
    // and the redirect carries the reason, while "250" is stored unchanged and the redirect is
    // plain.
    for (auto [sent, stored] : {std::pair{"0", 1}, std::pair{"-4", 1}, std::pair{"250", 250}}) {
        SCOPED_TRACE(sent);
        // Each round starts empty, so the seats read below can only come from the row this round
        // added. The row of the last round, with 250 seats, stays for the counts further down.
        exec("DELETE FROM tables_rooms");
        // A table seats one at least; a lower count is stored as 1, and said.
        const std::string said =
            stored == std::stoi(sent) ? "" : std::string("Kişi sayısı en az 1 olmalı; ") + sent + " yerine 1 kaydedildi.";
        ASSERT_TRUE(redirected(form("/settings/tables/add", std::string("name=+Masa+9+&zone=+Bah%C3%A7e+&seats=") + sent),
                               said.empty() ? "/settings?tab=tables" : with_reason("/settings?tab=tables", said)));
        EXPECT_EQ(value("SELECT seats FROM tables_rooms WHERE name = 'Masa 9' AND zone = 'Bahçe' AND is_custom = 0"),
                  stored);
    }
    // The zone is nothing but blanks here. The answer is not looked at; the count after the next
    // form shows that no row was added.
    form("/settings/tables/add", "name=Masa+10&zone=+++&seats=2");
    // Text that is no number is refused outright, where a number that is too low is corrected and
    // saved.
    EXPECT_TRUE(redirected(form("/settings/tables/add", "name=Masa&zone=Z&seats=two"),
                           with_reason("/settings?tab=tables",
                                       "Kişi sayısı tam sayı olmalı (örneğin 12); “two” kaydedilmedi.")));
    // Still the one row left by the loop: neither the blank zone nor the seats "two" added a
    // table.
    EXPECT_EQ(value("SELECT COUNT(*) FROM tables_rooms"), 1);

    // The body sends zone=Hall and seats=8, yet the row must hold zone 'Custom' and one seat: this
    // form takes only the name and fixes the rest itself.
    ASSERT_TRUE(redirected(form("/settings/custom-section/add", "name=+Paket+&zone=Hall&seats=8"), "/settings?tab=tables"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM tables_rooms WHERE name = 'Paket' AND zone = 'Custom' AND seats = 1 "
                    "AND is_custom = 1"),
              1);
    // A name that is only a space adds nothing, so the count stays at two: the table from the loop
    // and 'Paket'.
    form("/settings/custom-section/add", "name=%20");
    EXPECT_EQ(value("SELECT COUNT(*) FROM tables_rooms"), 2);
}

// Every delete answers with the same redirect, whether or not a row went, so the outcome is read
// from the table itself.
TEST_F(FloorForms, DeleteOnlyRemovesRowsNoOrderUsed) {
    const auto used = insert("INSERT INTO tables_rooms (name, zone) VALUES ('Used', 'Hall')");
    const auto fresh = insert("INSERT INTO tables_rooms (name, zone) VALUES ('Fresh', 'Hall')");
    const auto button = insert("INSERT INTO tables_rooms (name, zone, is_custom) VALUES ('Gel Al', 'Custom', 1)");
    // The order is closed and long past, and still counts as use: removing its table would leave
    // the order pointing at nothing.
    insert("INSERT INTO orders (table_id, status, created_at, updated_at) VALUES (?1, 'closed', "
           "'2020-01-01T10:00:00Z', '2020-01-01T11:00:00Z')",
           used);
    // The last id belongs to no row. It is spelled as std::int64_t because the braced list needs
    // one element type for all its entries.
    for (auto id : {used, fresh, button, std::int64_t{99999}})
        ASSERT_TRUE(redirected(post("/settings/tables/" + std::to_string(id) + "/delete"), "/settings?tab=tables"));
    // The names of all remaining rows are joined, so plain "Used" means that both the fresh table
    // and the custom button are gone.
    EXPECT_EQ(text("SELECT group_concat(name) FROM tables_rooms"), "Used");
}

// These routes refuse with 403 and no text, unlike the staff and payment forms below, which answer
// "Manager access required".
TEST_F(FloorForms, RefusalsHaveEmptyBodies) {
    const std::string staff = waiter();
    const auto id = insert("INSERT INTO tables_rooms (name, zone) VALUES ('T', 'Hall')");
    // The list is built before the loop body runs, so all three requests have been sent, in this
    // order, by the time the first answer is checked.
    for (auto r : {form("/settings/tables/add", "name=A&zone=B&seats=1", staff),
                   form("/settings/custom-section/add", "name=A", staff),
                   post("/settings/tables/" + std::to_string(id) + "/delete", staff)}) {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM tables_rooms"), 1);
}

// Runs the starter menu over a prepared menu, then again, to show which existing items count as
// present. Names match after trimming and without regard to ASCII letter case, and only active
// items count.
TEST_F(FloorForms, StarterMenuAddsMissingItemsAndTablesOnlyOnce) {
    // Options go before the items they belong to. The two rows then set the edge cases: '
    // eSPRESSO ' must pass for the template's Espresso, and the inactive Tiramisu must not stop an
    // active one from appearing.
    exec("DELETE FROM menu_option_items; DELETE FROM menu_option_groups; DELETE FROM menu_items;"
         "INSERT INTO menu_items (name, category, price_cents) VALUES ('  eSPRESSO ', 'X', 1);"
         "INSERT INTO menu_items (name, category, price_cents, active) VALUES ('Tiramisu', 'X', 1, 0);");
    // The key is trimmed as well: " cafe " selects the cafe template.
    ASSERT_TRUE(redirected(form("/settings/menu/starter", "template_key=+cafe+"), "/settings?tab=menu"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_items WHERE active = 1"), 18);  // 17 new + the kept espresso
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_items WHERE name = 'Espresso'"), 0);
    // The price tells the two rows apart: the inactive one was put in at 1, the template's costs
    // 15500.
    EXPECT_EQ(value("SELECT price_cents FROM menu_items WHERE name = 'Tiramisu' AND active = 1"), 15500);
    EXPECT_EQ(text("SELECT station FROM menu_items WHERE name = 'Kaşarlı Tost'"), "Kitchen");
    // The underscore in LIKE stands for exactly one character, so this counts names such as 'Masa
    // 1' but would not count 'Masa 10'.
    EXPECT_EQ(value("SELECT COUNT(*) FROM tables_rooms WHERE zone = 'Salon' AND seats = 4 AND is_custom = 0 "
                    "AND name LIKE 'Masa _'"),
              6);

    // On the second run each template item is already active and the floor has its six tables, so
    // both counts must stay as they are.
    form("/settings/menu/starter", "template_key=cafe");
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_items WHERE active = 1"), 18);
    EXPECT_EQ(value("SELECT COUNT(*) FROM tables_rooms"), 6);

    // Non-ASCII letters are compared exactly; other keys fall back to the burger menu.
    exec("INSERT INTO menu_items (name, category, price_cents) VALUES ('içli köfte (2''li)', 'X', 1)");
    // The row put in above starts with a plain i and the template's name with İ. These do not
    // match, so the template's item is added beside it. The doubled quote in the SQL is one
    // apostrophe.
    form("/settings/menu/starter", "template_key=restaurant");
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_items WHERE name = 'İçli Köfte (2''li)'"), 1);
    // Keys are compared with their letter case, so "Cafe" is not "cafe" and takes the fallback.
    form("/settings/menu/starter", "template_key=Cafe");
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_items WHERE name = 'Klasik Burger'"), 1);
}

// Pins the limit for adding tables from both sides: with one row present the six are added, 1 + 6
// = 7, and with two rows present none are.
TEST_F(FloorForms, StarterMenuAddsTablesBesideOneRowButNotBesideTwo) {
    insert("INSERT INTO tables_rooms (name, zone, is_custom) VALUES ('Paket', 'Custom', 1)");
    form("/settings/menu/starter", "template_key=seafood");
    EXPECT_EQ(value("SELECT COUNT(*) FROM tables_rooms"), 7);
    exec("DELETE FROM tables_rooms; INSERT INTO tables_rooms (name, zone) VALUES ('A', 'H'), ('B', 'H')");
    form("/settings/menu/starter", "template_key=breakfast");
    EXPECT_EQ(value("SELECT COUNT(*) FROM tables_rooms"), 2);
}

using StaffForms = SettingsVenue;

// Adds the same member once per role and reads the preset rights back. The role is trimmed first
// and then compared exactly, so "+Manager+" gets all five rights while "manager" gets the same
// four as a cashier, without settings.
TEST_F(StaffForms, AddTrimsAndPresetsRightsByTheExactRole) {
    struct Case {
        const char* role;
        const char* rights;  // pos online kds reports settings
    };
    const Case cases[] = {{"+Manager+", "11111"}, {"manager", "11110"}, {"Cashier", "11110"},
                          {"Kitchen", "00100"},   {"Waiter", "11100"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        // A second active member of the same name is refused, so the row of the previous round has
        // to go first.
        exec("DELETE FROM staff_members WHERE name = 'Ayşe'");
        ASSERT_TRUE(redirected(form("/settings/staff/add", std::string("name=+Ay%C5%9Fe+&pin=+12+&role=") + c.role),
                               "/settings?tab=staff"));
        // In SQL || joins text, so the five 0/1 columns read as one string in the order given in
        // Case, for example 00100 for Kitchen.
        EXPECT_EQ(text("SELECT can_pos || can_online || can_kds || can_reports || can_settings "
                       "FROM staff_members WHERE name = 'Ayşe'"),
                  c.rights);
        EXPECT_EQ(text("SELECT pin FROM staff_members WHERE name = 'Ayşe'"), "12");
    }
    // The row left by the last round, which the duplicate checks below run against.
    EXPECT_EQ(text("SELECT role FROM staff_members WHERE name = 'Ayşe'"), "Waiter");

    // A second active member of the name, in any case the Turkish way, is refused with the
    // reason; once the first is deactivated the name is free again.
    const std::string taken = "/settings?tab=staff&err=";
    for (const char* name : {"Ay%C5%9Fe", "+AY%C5%9EE+", "ay%C5%9Fe"}) {
        auto r = form("/settings/staff/add", std::string("name=") + name + "&role=Manager&pin=99");
        EXPECT_EQ(r.status, 303) << name;
        // rfind with position 0 can only match at the start, so this checks that the redirect
        // begins with the error address and leaves the wording of the reason open.
        EXPECT_EQ(r.header("Location").value_or("").rfind(taken, 0), 0u) << name;
    }
    // The list names every spelling tried, so a wrongly accepted one would raise the count above
    // one.
    EXPECT_EQ(value("SELECT COUNT(*) FROM staff_members WHERE name IN ('Ayşe', 'AYŞE', 'ayşe')"), 1);
    exec("UPDATE staff_members SET active = 0 WHERE name = 'Ayşe'");
    ASSERT_TRUE(redirected(form("/settings/staff/add", "name=Ay%C5%9Fe&role=Manager"), "/settings?tab=staff"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM staff_members WHERE name = 'Ayşe' AND active = 1"), 1);

    // A blank PIN and a missing PIN field both end up as the empty string, and neither keeps the
    // member from being added.
    form("/settings/staff/add", "name=Ali&role=Waiter&pin=+++");
    form("/settings/staff/add", "name=Veli&role=Waiter");
    EXPECT_EQ(value("SELECT COUNT(*) FROM staff_members WHERE name IN ('Ali', 'Veli') AND pin = ''"), 2);
    // A blank name or a blank role adds nobody. The count is compared with itself because the
    // venue already has members.
    const auto before = value("SELECT COUNT(*) FROM staff_members");
    form("/settings/staff/add", "name=+&role=Waiter");
    form("/settings/staff/add", "name=Can&role=++");
    EXPECT_EQ(value("SELECT COUNT(*) FROM staff_members"), before);
}

// Sends a chain of forms to one member, each starting from what the previous one stored; the order
// of the steps is therefore part of the expected values.
TEST_F(StaffForms, UpdatesSetRoleRightsAndOnlyANonBlankPin) {
    const auto id = insert("INSERT INTO staff_members (name, role, pin) VALUES ('Ece', 'Waiter', '77')");
    const std::string base = "/settings/staff/" + std::to_string(id);

    // A blank role becomes Cashier. can_settings is sent with an empty value and still counts as
    // ticked, while the four boxes that are missing are cleared, giving 00001. The blank PIN
    // leaves 77 in place.
    ASSERT_TRUE(redirected(form(base + "/permissions", "role=+&can_settings=&pin="), "/settings?tab=staff"));
    EXPECT_EQ(text("SELECT role || ':' || can_pos || can_online || can_kds || can_reports || can_settings || ':' || pin "
                   "FROM staff_members WHERE id = ?1",
                   id),
              "Cashier:00001:77");
    // Rights follow the boxes and not the role: Manager gets only pos and kds here, 10100. The
    // value "x" ticks a box as well as "on" does, and the PIN is trimmed to 42.
    form(base + "/permissions", "role=Manager&can_pos=on&can_kds=x&pin=+42+");
    EXPECT_EQ(text("SELECT role || ':' || can_pos || can_online || can_kds || can_reports || can_settings || ':' || pin "
                   "FROM staff_members WHERE id = ?1",
                   id),
              "Manager:10100:42");

    // The role form leaves the rights alone: pos and kds are still 1 from the form before,
    // although a new Kitchen member would start without pos.
    ASSERT_TRUE(redirected(form(base + "/role", "role=+Kitchen+&pin=+9+"), "/settings?tab=staff"));
    // A blank role saves nothing at all, not even the PIN sent with it; otherwise the PIN would
    // read 1 below.
    form(base + "/role", "role=++&pin=1");
    // Without a PIN field the stored PIN stays, so 9 from two forms earlier is what is left.
    form(base + "/role", "role=Kitchen");
    EXPECT_EQ(text("SELECT role || ':' || can_pos || can_kds || ':' || pin FROM staff_members WHERE id = ?1", id),
              "Kitchen:11:9");

    // Deleting only clears the active flag. The row is still there to be read, and an unknown id
    // gets the same redirect.
    ASSERT_TRUE(redirected(post(base + "/delete"), "/settings?tab=staff"));
    EXPECT_EQ(value("SELECT active FROM staff_members WHERE id = ?1", id), 0);
    EXPECT_TRUE(redirected(post("/settings/staff/424242/delete"), "/settings?tab=staff"));
}

// Sends every staff form as a member without the settings right, three of them aimed at the member
// named Garson, then checks that the row did not move.
TEST_F(StaffForms, WithoutTheSettingsRightNothingChanges) {
    const std::string staff = waiter();
    const auto id = value("SELECT id FROM staff_members WHERE name = 'Garson'");
    const std::string base = "/settings/staff/" + std::to_string(id);
    for (auto r : {form("/settings/staff/add", "name=X&role=Manager", staff),
                   form(base + "/role", "role=Manager", staff),
                   form(base + "/permissions", "role=Manager&can_settings=on", staff),
                   post(base + "/delete", staff)}) {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "Manager access required");
        // The refusal carries its text without a Content-Type header, and the test holds it to
        // that.
        EXPECT_FALSE(r.header("Content-Type"));
    }
    // Role, settings right and active flag joined: "Waiter" + 0 + 1. A promotion, a granted right
    // or a deletion would each change the string.
    EXPECT_EQ(text("SELECT role || can_settings || active FROM staff_members WHERE id = ?1", id), "Waiter01");
    EXPECT_EQ(value("SELECT COUNT(*) FROM staff_members WHERE name = 'X'"), 0);
}

// Fixture that starts without any payment method, so the lists compared below hold only what a
// test put in.
class PaymentForms : public SettingsVenue {
protected:
    PaymentForms() { exec("DELETE FROM payment_methods"); }
    // All methods as name=active in order of id, such as "Multinet=1,Sodexo=0". The inner query
    // does the sorting. Over no rows group_concat gives NULL; tests that expect an empty table
    // count rows instead.
    std::string methods() {
        return text("SELECT group_concat(name || '=' || active, ',') FROM (SELECT * FROM payment_methods ORDER BY id)");
    }
};

// Sodexo is already there and switched off: adding it again neither makes a second row nor
// switches it on. "multinet" differs from "Multinet" by one letter's case and becomes a method of
// its own.
TEST_F(PaymentForms, AddTrimsIgnoresExactDuplicatesAndKeepsTheirState) {
    ASSERT_TRUE(redirected(form("/settings/payments/add", "name=+Multinet+"), "/settings?tab=payments"));
    insert("INSERT INTO payment_methods (name, active) VALUES ('Sodexo', 0)");
    form("/settings/payments/add", "name=Sodexo");
    form("/settings/payments/add", "name=multinet");
    form("/settings/payments/add", "name=+++");
    EXPECT_EQ(methods(), "Multinet=1,Sodexo=0,multinet=1");
}

// Switches one method off and on again, so it is active when the refusals are tried.
TEST_F(PaymentForms, ToggleAndDeleteByIdAndRefusals) {
    const auto cash = insert("INSERT INTO payment_methods (name, active) VALUES ('Cash', 1)");
    const std::string base = "/settings/payments/" + std::to_string(cash);
    ASSERT_TRUE(redirected(post(base + "/toggle"), "/settings?tab=payments"));
    EXPECT_EQ(methods(), "Cash=0");
    post(base + "/toggle");
    EXPECT_EQ(methods(), "Cash=1");

    const std::string staff = waiter();
    // Toggle and delete target the same row, so "Cash=1" afterwards rules out both: a toggle would
    // show 0 and a delete would leave no row.
    for (auto r : {form("/settings/payments/add", "name=Bitcoin", staff), post(base + "/toggle", staff),
                   post(base + "/delete", staff)}) {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "Manager access required");
    }
    EXPECT_EQ(methods(), "Cash=1");

    ASSERT_TRUE(redirected(post(base + "/delete"), "/settings?tab=payments"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM payment_methods"), 0);
    // An unknown id is no error for the page; it gets the usual redirect.
    EXPECT_TRUE(redirected(post("/settings/payments/31337/toggle"), "/settings?tab=payments"));
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

// A name that would pass for the open account in any spelling (also without the Turkish
// letters) is refused, and the tab says why; so is one with control characters, which would
// carry a line break or a printer command into the Z report.
TEST_F(PaymentForms, NoSpellingOfTheOpenAccountAndNoControlCharacters) {
    const std::string open_account = "Açık Hesap ile karışır; başka bir ad seçin.";
    const std::string control = "Ödeme yöntemi adı satır sonu veya kontrol karakteri içeremez.";
    // Each name as sent, with the full reason expected. The reason quotes the decoded name, with
    // inner spaces kept as typed. The control cases reach past line breaks: %1B is escape, %7F is
    // delete and %C2%9B is U+009B, which lies outside ASCII.
    const std::pair<const char*, std::string> cases[] = {
        {"+a%C3%A7%C4%B1k+hesap+", "\"açık hesap\" " + open_account},
        {"A%C3%87IK+HESAP", "\"AÇIK HESAP\" " + open_account},
        {"A%C3%A7Ik+Hesap", "\"AçIk Hesap\" " + open_account},
        {"Acik+Hesap", "\"Acik Hesap\" " + open_account},
        {"ACIK+HESAP", "\"ACIK HESAP\" " + open_account},
        {"a%C3%A7ik+hesap", "\"açik hesap\" " + open_account},
        {"A%C3%87%C4%B0K+HESAP", "\"AÇİK HESAP\" " + open_account},
        {"Acik++Hesap", "\"Acik  Hesap\" " + open_account},
        {"Card%0A999%2C1%2C99999.00", control}, {"Ca%0Drd", control}, {"Card%1B%40", control},
        {"Card%7F", control}, {"Card%C2%9B1m", control},
    };
    for (const auto& [name, why] : cases) {
        SCOPED_TRACE(name);
        auto r = form("/settings/payments/add", std::string("name=") + name);
        ASSERT_TRUE(redirected(r, "/settings?tab=payments&err=" + util::percent_encode(why)));
        // Follows the redirect the way a browser would, to see that the reason reaches the page
        // and not just the address.
        auto page = get(r.header("Location").value_or(""));
        // The reason as shown (the name before it is quoted, and escaped on the page).
        EXPECT_NE(page.body.find(why.substr(why.rfind('"') + 1) + "</div>"), std::string::npos);
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM payment_methods"), 0);
    // The open account's own name, and names that only share letters with it, are methods.
    for (const char* name : {"A%C3%A7%C4%B1k+Hesap", "Acik+Hesaplar", "Card%0A"})
        EXPECT_TRUE(redirected(form("/settings/payments/add", std::string("name=") + name), "/settings?tab=payments"));
    // "Card%0A" is accepted because its line break is at the end, where trimming removes it before
    // the check; inside a name, as in "Ca%0Drd" above, it is refused.
    EXPECT_EQ(methods(), "Açık Hesap=1,Acik Hesaplar=1,Card=1");
    // The exact name again is a plain duplicate: it is ignored and the count stays at three.
    form("/settings/payments/add", "name=A%C3%A7%C4%B1k+Hesap");
    EXPECT_EQ(value("SELECT COUNT(*) FROM payment_methods"), 3);
}


// Names a cashier cannot tell from a method on the screen, or from the open account, are
// refused with the reason; names that merely share letters with one are methods.
TEST_F(PaymentForms, LookAlikesOfAMethodOrOfTheOpenAccountAreRefused) {
    // The open account's name is listed but switched off, and must come through the whole test
    // unchanged.
    insert("INSERT INTO payment_methods (name, active) VALUES ('Cash', 1), ('Kart', 1), ('Açık Hesap', 0)");
    const std::string invisible = "Ödeme yöntemi adı görünmeyen veya yazı yönünü değiştiren karakter içeremez.";
    auto like = [](const std::string& name, const std::string& other) {
        return "\"" + name + "\" mevcut \"" + other + "\" yöntemiyle karışır; başka bir ad seçin.";
    };
    auto account = [](const std::string& name) {
        return "\"" + name + "\" Açık Hesap ile karışır; başka bir ad seçin.";
    };
    const std::pair<std::string, std::string> cases[] = {
        {"\u0421\u0430sh", like("\u0421\u0430sh", "Cash")},  // Cyrillic С and а
        {"\u041a\u0430rt", like("\u041a\u0430rt", "Kart")},
        {"N\u0430kit", like("N\u0430kit", "Nakit")},  // Cash as the Turkish page shows it
        {"Nakit", like("Nakit", "Nakit")},
        {"CASH", ""},  // another letter case reads as another name
        {"Card", ""},  // the terminal's own button, unlisted here: a method of its own
        {"\u202EhsaC", invisible},
        {"Cash\u200B", invisible},
        {"Ca\u00ADsh", invisible},
        {"\u2066Kart\u2069", invisible},
        {"Açıkhesap", account("Açıkhesap")},
        {"Açık-Hesap", account("Açık-Hesap")},
        {"Açık Hesap.", account("Açık Hesap.")},
        {"ACIK_HESAP", account("ACIK_HESAP")},
        {"Kredi Kartı", ""},
        {"Yemek Kartı", ""},
        {"Cashback", ""},
        {"Açık Hesaplar", ""},
    };
    for (const auto& [name, why] : cases) {
        SCOPED_TRACE(name);
        auto r = form("/settings/payments/add", "name=" + util::percent_encode(name));
        const std::string back = why.empty() ? "/settings?tab=payments" : "/settings?tab=payments&err=" + util::percent_encode(why);
        // EXPECT lets the loop go on after a failure, so one wrong case does not hide the others.
        EXPECT_TRUE(redirected(r, back));
    }
    // The three rows from the start, then the six accepted names in the order they were sent.
    EXPECT_EQ(methods(), "Cash=1,Kart=1,Açık Hesap=0,CASH=1,Card=1,Kredi Kartı=1,Yemek Kartı=1,Cashback=1,Açık Hesaplar=1");
    // Beside "Kredi Kartı", the same name typed without the Turkish letter reads alike.
    EXPECT_TRUE(redirected(form("/settings/payments/add", "name=Kredi+Karti"),
                           "/settings?tab=payments&err=" + util::percent_encode(like("Kredi Karti", "Kredi Kartı"))));
}

}  // namespace
}  // namespace korvel::testing
