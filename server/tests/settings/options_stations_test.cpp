// Option groups, options, presets and kitchen stations over HTTP.
#include "db/menu.hpp"
#include "settings/settings_venue.hpp"

namespace korvel::testing {
namespace {

// Gives each test one item, Burger, without options, and three stations with known ids.
class MenuExtras : public SettingsVenue {
protected:
    std::int64_t item_id = 0;
    MenuExtras() {
        // The tests post station ids as literals, 2 for Bar for instance, so the stations are
        // inserted with fixed ids. The order of the ids also decides where items go when their
        // station is deleted.
        exec("DELETE FROM menu_option_items; DELETE FROM menu_option_groups; DELETE FROM menu_items;"
             "DELETE FROM kitchen_stations; INSERT INTO kitchen_stations (id, name) VALUES "
             "(1, 'Kitchen'), (2, 'Bar'), (3, 'Pastry')");
        item_id = insert("INSERT INTO menu_items (name, category, price_cents) VALUES ('Burger', 'Food', 900)");
    }
    // The address a request should lead back to when it names the item: the menu tab with that
    // item's options dialog open.
    std::string options() { return "/settings?tab=menu&item=" + std::to_string(item_id) + "&open_options=1"; }
    // Inserts the group directly, leaving max_select and is_required to the table's defaults.
    std::int64_t group(const std::string& title = "Boy") {
        return insert("INSERT INTO menu_option_groups (menu_item_id, title) VALUES (?1, ?2)", item_id, title);
    }
    // Counts deleted items too, since it does not look at active, and tells "Bar" from "bar".
    std::int64_t station_items(const std::string& station) {
        return value("SELECT COUNT(*) FROM menu_items WHERE station = ?1", station);
    }
};

TEST_F(MenuExtras, GroupAddTrimsTitleAndRaisesMaxSelect) {
    const std::string id = std::to_string(item_id);
    // 0 and -3 are both raised to 1, and 5 shows that a larger number is left alone.
    for (auto [sent, stored] : {std::pair{"0", 1}, std::pair{"-3", 1}, std::pair{"1", 1}, std::pair{"5", 5}}) {
        SCOPED_TRACE(sent);
        // The checks below select without a condition, so the table may hold only the group from
        // this pass.
        exec("DELETE FROM menu_option_groups");
        // A group offers one choice at least; what else is stored is said.
        const std::string said = stored == std::stoi(sent) ? "" :
            std::string("En fazla seçim en az 1 olmalı; ") + sent + " yerine 1 kaydedildi.";
        ASSERT_TRUE(redirected(form("/settings/options/group",
                                    "menu_item_id=" + id + "&title=+Boy+&max_select=" + sent),
                               said.empty() ? options() : with_reason(options(), said)));
        EXPECT_EQ(value("SELECT max_select FROM menu_option_groups"), stored);
        EXPECT_EQ(text("SELECT title FROM menu_option_groups"), "Boy");
        // The form did not send is_required, and leaving it out means the group is optional.
        EXPECT_EQ(value("SELECT is_required FROM menu_option_groups"), 0);
    }
    exec("DELETE FROM menu_option_groups");
    // A blank title is refused with its reason on the options dialog, where the user can try
    // again.
    EXPECT_TRUE(redirected(form("/settings/options/group", "menu_item_id=" + id + "&title=+++&max_select=1"),
                           with_reason(options(), "Seçenek grubu adı boş olamaz.")));
    // An item that does not exist gets no group. The count after this covers the blank title as
    // well.
    form("/settings/options/group", "menu_item_id=987654&title=X&max_select=1");  // no such item
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_option_groups"), 0);
}

TEST_F(MenuExtras, OptionPricesAndRedirectsFollowTheQuery) {
    const auto g = group();
    // The item is named in the query and not in the body, and the answer uses it to find the way
    // back to the dialog.
    const std::string q = "?menu_item_id=" + std::to_string(item_id);
    struct Case {
        const char* price;
        std::int64_t cents;
    };
    constexpr std::int64_t kRefused = -1;  // nothing stored
    // Unlike a menu price, an extra price may be 0, and one below zero is stored as 0 with a
    // notice. Halves go up: 0.125 is 12.5 cents and becomes 13, 12.345 becomes 1235. 1.005 is held
    // as slightly less than it reads and becomes 100.
    for (const Case& c : {Case{"1.005", 100}, Case{"0.125", 13}, Case{"12.345", 1235}, Case{"-2", 0}, Case{"0", 0},
                          Case{"2,50", 250}, Case{"2%2C5", 250},  // a decimal comma
                          // No real amount: refused, not stored at the 64-bit limit.
                          Case{"inf", kRefused}, Case{"1e300", kRefused}, Case{"NaN", kRefused},
                          Case{"10000000000000.01", kRefused}}) {
        SCOPED_TRACE(c.price);
        // Clears the option from the pass before, so that a count of 0 really means this amount
        // was refused.
        exec("DELETE FROM menu_option_items");
        auto r = form("/settings/options/item" + q,
                      "group_id=" + std::to_string(g) + "&name=+Cheddar+&extra_price=" + c.price);
        // A refused amount, and one below zero stored as 0, are said on the options dialog.
        if (c.cents == kRefused || std::string(c.price) == "-2")
            EXPECT_EQ(r.header("Location").value_or("").rfind(options() + "&err=Ek%20fiyat", 0), 0u);
        else
            ASSERT_TRUE(redirected(r, options()));
        if (c.cents == kRefused)
            EXPECT_EQ(value("SELECT COUNT(*) FROM menu_option_items"), 0);
        else
            EXPECT_EQ(value("SELECT extra_price_cents FROM menu_option_items WHERE name = 'Cheddar'"), c.cents);
    }
    const auto opt = value("SELECT id FROM menu_option_items");
    // Without the item in the query the answer leads to the plain menu tab, although the group in
    // the body belongs to an item.
    EXPECT_TRUE(redirected(form("/settings/options/item", "group_id=" + std::to_string(g) + "&name=X&extra_price=1"),
                           "/settings?tab=menu"));
    EXPECT_TRUE(redirected(post("/settings/options/item/" + std::to_string(opt) + "/delete"), "/settings?tab=menu"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_option_items WHERE id = ?1", opt), 0);
    // The item may be left out of the query, but if it is there it has to be a number.
    EXPECT_EQ(post("/settings/options/item/1/delete?menu_item_id=x").status, 400);
}

TEST_F(MenuExtras, GroupDeleteTakesItsOptionsAndClearsTheCacheEvenWhenAlreadyGone) {
    const auto g = group();
    // Both rows use the same bound group id, so one delete has two options to take along.
    insert("INSERT INTO menu_option_items (group_id, name) VALUES (?1, 'a'), (?1, 'b')", g);
    const std::string target = "/settings/options/group/" + std::to_string(g) + "/delete?menu_item_id=" +
                               std::to_string(item_id);
    ASSERT_TRUE(redirected(post(target), options()));
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_option_items"), 0);
    // The first delete has cleared the cache, so it is filled again. Only then can the second
    // delete, which finds no group, be seen to clear it.
    db::load_menu(db);
    ASSERT_TRUE(redirected(post(target), options()));
    EXPECT_FALSE(menu_cached());
}

TEST_F(MenuExtras, PresetsAddTheirGroupWithOptionsAndUnknownKeysAddNothing) {
    const std::string id = std::to_string(item_id);
    ASSERT_TRUE(redirected(form("/settings/options/quick", "menu_item_id=" + id + "&template_key=size"), options()));
    // Applying a preset twice is no error and is not merged: the item gets two equal groups. The
    // six options counted below are three for each.
    form("/settings/options/quick", "menu_item_id=" + id + "&template_key=size");
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_option_groups WHERE title = 'Menü Boyutu Seçimi' "
                    "AND is_required = 1 AND max_select = 1"),
              2);
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_option_items"), 6);
    EXPECT_EQ(value("SELECT MAX(extra_price_cents) FROM menu_option_items"), 6500);

    // The options have to go with their groups here, because the checks below read the options
    // table without naming a group.
    exec("DELETE FROM menu_option_groups");
    form("/settings/options/quick", "menu_item_id=" + id + "&template_key=sauces");
    // The limit equals the number of sauces, so a guest may take all four.
    EXPECT_EQ(value("SELECT max_select FROM menu_option_groups WHERE title = 'Sos Seçimi' AND is_required = 0"), 4);
    // The inner query sorts by id before the names are joined, so the string also checks the order
    // in which the sauces were added.
    EXPECT_EQ(text("SELECT group_concat(name, '|') FROM (SELECT name FROM menu_option_items ORDER BY id)"),
              "Ketçap|Mayonez|BBQ Sos|Ranch Sos");

    exec("DELETE FROM menu_option_groups");
    // Keys are compared exactly, without folding case or trimming; "+size" arrives as " size". An
    // unknown key is answered like a success, so only the count below shows that nothing was
    // added.
    for (const char* key : {"Size", "+size", "pizza"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(redirected(form("/settings/options/quick", "menu_item_id=" + id + "&template_key=" + key),
                               options()));
    }
    form("/settings/options/quick", "menu_item_id=987654&template_key=drinks");
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_option_groups"), 0);

    // The page's quick buttons post their own keys.
    form("/settings/options/quick", "menu_item_id=" + id + "&template_key=drink");
    // The sauces went with their group, so all five options come from this preset.
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_option_items"), 5);
}

TEST_F(MenuExtras, StationAddTrimsAndIgnoresDuplicates) {
    // The second add trims to the name already there and the third trims to nothing, so of three
    // requests one adds a station: three from the fixture and Izgara make four.
    ASSERT_TRUE(redirected(form("/settings/stations/add", "name=Izgara"), "/settings?tab=menu&open_stations=1"));
    form("/settings/stations/add", "name=+Izgara+");
    form("/settings/stations/add", "name=++");
    EXPECT_EQ(value("SELECT COUNT(*) FROM kitchen_stations WHERE name = 'Izgara'"), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM kitchen_stations"), 4);
}

TEST_F(MenuExtras, RenameRepointsExactlyNamedItemsIncludingDeletedOnes) {
    // Items hold their station's name and not its id, so a rename has to rewrite them as well. The
    // three rows are an active item, a deleted one and one whose station differs only in case.
    exec("INSERT INTO menu_items (name, category, price_cents, station, active) VALUES "
         "('Cola', 'D', 1, 'Bar', 1), ('Old', 'D', 1, 'Bar', 0), ('Low', 'D', 1, 'bar', 1)");
    ASSERT_TRUE(redirected(form("/settings/stations/rename", "id=2&name=+Bar+2+"),
                           "/settings?tab=menu&open_stations=1"));
    EXPECT_EQ(text("SELECT name FROM kitchen_stations WHERE id = 2"), "Bar 2");
    // Both items named exactly 'Bar' followed, the deleted one included. The lower-case one keeps
    // its text, although the station button on the menu treats the two as equal.
    EXPECT_EQ(station_items("Bar 2"), 2);
    EXPECT_EQ(station_items("bar"), 1);

    // A name another station has: the station and its items keep theirs.
    form("/settings/stations/rename", "id=2&name=Kitchen");
    EXPECT_EQ(text("SELECT name FROM kitchen_stations WHERE id = 2"), "Bar 2");
    EXPECT_EQ(station_items("Bar 2"), 2);

    // Renaming a station to the name it already has still clears the cache.
    db::load_menu(db);
    form("/settings/stations/rename", "id=2&name=Bar 2");
    EXPECT_FALSE(menu_cached());
}

TEST_F(MenuExtras, DeleteMovesItemsToTheLowestOtherStationAndKeepsTheLast) {
    // One item stands at the station deleted first and one at the station deleted next, so both
    // deletes have something to move.
    exec("INSERT INTO menu_items (name, category, price_cents, station) VALUES "
         "('Cola', 'D', 1, 'Bar'), ('Soup', 'D', 1, 'Kitchen')");
    // Bar has id 2, and the lowest id among the others is 1, so Cola moves to Kitchen. When
    // Kitchen goes in turn, only Pastry with id 3 is left to take it.
    ASSERT_TRUE(redirected(post("/settings/stations/2/delete"), "/settings?tab=menu&open_stations=1"));
    EXPECT_EQ(station_items("Bar"), 0);
    EXPECT_EQ(text("SELECT station FROM menu_items WHERE name = 'Cola'"), "Kitchen");
    post("/settings/stations/1/delete");
    EXPECT_EQ(text("SELECT station FROM menu_items WHERE name = 'Cola'"), "Pastry");
    EXPECT_EQ(value("SELECT COUNT(*) FROM kitchen_stations"), 1);

    // The last station is not deleted, since its items would have nowhere to go. The filled cache
    // shows that the request changed nothing, though its answer looks like that of a real delete.
    db::load_menu(db);
    ASSERT_TRUE(redirected(post("/settings/stations/3/delete"), "/settings?tab=menu&open_stations=1"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM kitchen_stations"), 1);
    EXPECT_TRUE(menu_cached());
    EXPECT_TRUE(redirected(post("/settings/stations/77/delete"), "/settings?tab=menu&open_stations=1"));
}

TEST_F(MenuExtras, WithoutTheSettingsRightNothingChanges) {
    const std::string staff = waiter();
    const auto g = group();
    const std::string id = std::to_string(item_id);
    // All of these are complete requests with an existing item, group or station, so a 403 can
    // only come from the missing right.
    const std::pair<std::string, std::string> forms[] = {
        {"/settings/options/group", "menu_item_id=" + id + "&title=T&max_select=1"},
        {"/settings/options/item", "group_id=" + std::to_string(g) + "&name=N&extra_price=1"},
        {"/settings/options/quick", "menu_item_id=" + id + "&template_key=size"},
        {"/settings/stations/add", "name=Grill"},
        {"/settings/stations/rename", "id=2&name=Grill"},
    };
    for (const auto& [target, body] : forms) {
        SCOPED_TRACE(target);
        auto r = form(target, body, staff);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "Manager access required");
    }
    for (const std::string& target : {"/settings/options/group/" + std::to_string(g) + "/delete",
                                      std::string("/settings/stations/2/delete")}) {
        EXPECT_EQ(post(target, staff).status, 403);
    }
    // The one group is the test's own. A preset or a new group that got through would make it two,
    // and a delete that got through would make it none.
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_option_groups"), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_option_items"), 0);
    EXPECT_EQ(text("SELECT group_concat(name, ',') FROM kitchen_stations"), "Kitchen,Bar,Pastry");
}

}  // namespace
}  // namespace korvel::testing
