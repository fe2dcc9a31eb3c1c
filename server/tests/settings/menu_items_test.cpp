// Menu item forms over HTTP: the add rules (cents, blanks, station, picture), availability,
// stock, the station cycle, the category operations, the cache and the refusals.
#include "db/menu.hpp"
#include "settings/settings_venue.hpp"
#include "util/strings.hpp"

namespace korvel::testing {
namespace {

// Tests start from an empty menu, so they can count rows and look items up by name without meeting
// the venue's own items.
class MenuItems : public SettingsVenue {
protected:
    // Options go before their groups and groups before their items, so no step leaves a row
    // pointing at one already deleted.
    MenuItems() { exec("DELETE FROM menu_option_items; DELETE FROM menu_option_groups; DELETE FROM menu_items;"); }

    // Writes the row directly, past the form's trimming and defaults, so a test can store what the
    // form would change, such as a category with a trailing space. The columns not named, active
    // among them, take the table's defaults; later checks rely on active being 1.
    std::int64_t item(const std::string& name, const std::string& category = "Food",
                      const std::string& station = "Kitchen", std::int64_t available = 1) {
        return insert("INSERT INTO menu_items (name, category, price_cents, station, is_available) "
                      "VALUES (?1, ?2, 500, ?3, ?4)",
                      name, category, station, available);
    }
    std::string station_of(std::int64_t id) { return text("SELECT station FROM menu_items WHERE id = ?1", id); }
};

// The amounts are compared in whole cents, after the form has read the text, turned it into a
// number and rounded it. A price that rounds to 0 cents is refused just as a negative one is.
TEST_F(MenuItems, AddConvertsThePriceAndRefusesNothingWorthCents) {
    struct Case {
        const char* price;
        std::int64_t cents;  // -1: nothing stored
    };
    // The results are those of a binary double times 100, rounded with halves going up. 2.675
    // gives 267.5 and so 268, but 1.005 gives a little less than 100.5 and so 100. 0.005 gives
    // 0.5, which becomes 1 cent, while 0.004 becomes 0 and is refused. At the top,
    // 10000000000000.01 is one cent past the largest amount.
    const Case cases[] = {{"19.99", 1999}, {"2.675", 268}, {"0.005", 1}, {"1.005", 100},
                          // A decimal comma, as typed and as a browser escapes it.
                          {"12,50", 1250}, {"150%2C5", 15050},
                          {"0.004", -1},   {"-5", -1},     {"nan", -1},
                          {"10000000000000", 1'000'000'000'000'000},  // 10^15 cents, the largest
                          // No real price: refused, not stored at the 64-bit limit.
                          {"inf", -1}, {"1e300", -1}, {"9.3e16", -1}, {"10000000000000.01", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.price);
        // Without this, a refused price would find the row left by the pass before and look as if
        // it had been stored.
        exec("DELETE FROM menu_items");
        auto r = form("/settings/menu/add", std::string("name=Tost&category=Food&price=") + c.price);
        // What is not stored goes back to the tab with the reason.
        if (c.cents > 0)
            ASSERT_TRUE(redirected(r, "/settings?tab=menu"));
        else
            EXPECT_EQ(r.header("Location").value_or("").rfind("/settings?tab=menu&err=Fiyat", 0), 0u);
        // With no row, value() gives -1, so this one comparison covers stored and refused prices
        // alike.
        EXPECT_EQ(value("SELECT price_cents FROM menu_items WHERE name = 'Tost'"), c.cents);
    }
    // A point for thousands together with a decimal comma is not read as a number. The price is
    // refused, not taken for 1.25 or 1250.50, and the message quotes the text as it was typed.
    EXPECT_TRUE(redirected(form("/settings/menu/add", "name=Tost&category=Food&price=1.250,50"),
                           with_reason("/settings?tab=menu",
                                       "Fiyat bir sayı olmalı (örneğin 12,50); “1.250,50” kaydedilmedi.")));
}

TEST_F(MenuItems, AddTrimsAndDefaultsTheStation) {
    // The cache is filled first; if it were empty already, the check after the add would pass
    // without the form having cleared anything.
    db::load_menu(db);
    ASSERT_TRUE(menu_cached());
    // A plus sign is a space in a form body, so the name arrives as " Ayran " and the category as
    // two spaces. A category that trims to nothing is accepted and stored empty, unlike a blank
    // name.
    ASSERT_TRUE(redirected(form("/settings/menu/add", "name=+Ayran+&category=++&price=1&station=+Bar+"),
                           "/settings?tab=menu"));
    EXPECT_FALSE(menu_cached());
    EXPECT_EQ(text("SELECT category FROM menu_items WHERE name = 'Ayran'"), "");
    EXPECT_EQ(text("SELECT station FROM menu_items WHERE name = 'Ayran'"), "Bar");
    EXPECT_EQ(value("SELECT stock_qty FROM menu_items WHERE name = 'Ayran'"), -1);

    // A station of blanks and a station that is not sent at all both end as Kitchen.
    form("/settings/menu/add", "name=Su&category=D&price=1&station=+++");
    form("/settings/menu/add", "name=Cay&category=D&price=1");
    EXPECT_EQ(text("SELECT station FROM menu_items WHERE name = 'Su'"), "Kitchen");
    EXPECT_EQ(text("SELECT station FROM menu_items WHERE name = 'Cay'"), "Kitchen");

    // The name is a space, a tab and a space, which trims to nothing, so no item is added. The
    // three that are counted are Ayran, Su and Cay.
    form("/settings/menu/add", "name=+%09+&category=D&price=1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_items"), 3);
}

TEST_F(MenuItems, AddWithARefusedPictureStillAddsTheItem) {
    // The picture is optional: a type that is not accepted costs the item its image, not its place
    // on the menu, and the redirect carries no error.
    ASSERT_TRUE(redirected(form("/settings/menu/add", "name=Kek&category=D&price=1&image_data=data%3Atext%2Fplain%3Bbase64%2CQUJD"),
                           "/settings?tab=menu"));
    EXPECT_EQ(text("SELECT image_path FROM menu_items WHERE name = 'Kek'"), "");
    // The payload is the same as above and only the declared type differs, so it is the type that
    // decides here. Comparing rfind(prefix, 0) with 0 tests whether the path starts with the
    // prefix.
    form("/settings/menu/add", "name=Pasta&category=D&price=1&image_data=data%3Aimage%2Fpng%3Bbase64%2CQUJD");
    EXPECT_EQ(text("SELECT image_path FROM menu_items WHERE name = 'Pasta'").rfind("/media/menu/", 0), 0u);
}

TEST_F(MenuItems, AddCarriesAPictureBeyondTheFormLimitUpToThreeMebibytes) {
    // A 380x380 picture as a data URL easily passes 32 KiB once form-encoded.
    const std::string picture = "data%3Aimage%2Fwebp%3Bbase64%2C" + std::string(200'000, 'A');
    auto r = form("/settings/menu/add", "name=Foto&category=D&price=1&image_data=" + picture);
    ASSERT_TRUE(redirected(r, "/settings?tab=menu"));
    EXPECT_EQ(text("SELECT image_path FROM menu_items WHERE name = 'Foto'").rfind("/media/menu/", 0), 0u);

    // 3'145'728 is 3 * 1024 * 1024, so the picture alone fills three mebibytes and the other
    // fields push the body past them. The whole form is then turned down, item included, where a
    // refused picture type still left the item.
    auto too_big = form("/settings/menu/add", "name=Dev&category=D&price=1&image_data=" +
                                                  std::string(3'145'728, 'A'));
    EXPECT_EQ(too_big.status, 413);
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_items WHERE name = 'Dev'"), 0);
    // Every other form keeps its own limit.
    EXPECT_EQ(form("/settings/stations/add", "name=" + std::string(40'000, 'A')).status, 413);
}

TEST_F(MenuItems, DeleteToggleAndStock) {
    const auto id = item("Tost");
    const std::string anchor = "/settings?tab=menu#item-" + std::to_string(id);
    // The item starts out available, so this turns it off. The first stock entry below then has to
    // turn it on again by itself.
    ASSERT_TRUE(redirected(post("/settings/menu/" + std::to_string(id) + "/toggle"), anchor));
    EXPECT_EQ(value("SELECT is_available FROM menu_items WHERE id = ?1", id), 0);

    // The entries build on one another, since the same item is kept throughout. 12 makes it
    // available again, 0 takes it off, and -7 is stored as -1 and brings it back. The two refused
    // entries expect 1'000'000 because the entry before them left that stock.
    struct Case {
        const char* qty;
        std::int64_t stored, available;
        bool refused;
    };
    // Past the largest stock an item may hold, the entry is refused, the stock stays, and the
    // page says why.
    for (const Case& c : {Case{"12", 12, 1, false}, Case{"0", 0, 0, false}, Case{"-7", -1, 1, false},
                          Case{"1000000", 1'000'000, 1, false}, Case{"1000001", 1'000'000, 1, true},
                          Case{"9223372036854775807", 1'000'000, 1, true}}) {
        SCOPED_TRACE(c.qty);
        auto r = form("/settings/menu/" + std::to_string(id) + "/stock", std::string("stock_qty=") + c.qty);
        if (!c.refused) {
            ASSERT_TRUE(redirected(r, anchor));
        } else {
            // The refusal quotes the number as it was posted, even the largest 64-bit one.
            const std::string why = std::string("Stok en fazla 1000000 porsiyon olabilir; girilen ") + c.qty +
                                    " kaydedilmedi.";
            // The reason has to stand before the '#', because whatever follows it is the fragment
            // and not part of the query.
            ASSERT_TRUE(redirected(r, "/settings?tab=menu&err=" + util::percent_encode(why) + "#item-" + std::to_string(id)));
            // Following the redirect shows that the reason reaches the page as text, not only the
            // address.
            const std::string location = r.header("Location").value_or("");
            auto page = get(location.substr(0, location.find('#')));  // a browser keeps the anchor
            EXPECT_NE(page.body.find(">" + why + "</div>"), std::string::npos);
        }
        EXPECT_EQ(value("SELECT stock_qty FROM menu_items WHERE id = ?1", id), c.stored);
        EXPECT_EQ(value("SELECT is_available FROM menu_items WHERE id = ?1", id), c.available);
    }
    // An empty entry is refused and not read as 0, which would have made the item unavailable.
    EXPECT_TRUE(redirected(form("/settings/menu/" + std::to_string(id) + "/stock", "stock_qty="),
                           with_reason("/settings?tab=menu", "Stok tam sayı olmalı (örneğin 12); “” kaydedilmedi.")));

    // Deleting only clears active; the row stays. An unknown id is answered like a success, while
    // an id that is not a number is a 404.
    ASSERT_TRUE(redirected(post("/settings/menu/" + std::to_string(id) + "/delete"), "/settings?tab=menu"));
    EXPECT_EQ(value("SELECT active FROM menu_items WHERE id = ?1", id), 0);
    EXPECT_TRUE(redirected(post("/settings/menu/999999/delete"), "/settings?tab=menu"));
    EXPECT_EQ(post("/settings/menu/abc/delete").status, 404);
}

TEST_F(MenuItems, StationCyclesThroughTheStationListIgnoringAsciiCase) {
    // The ids are fixed so that the order of the cycle is known: Kitchen, Bar, Pastry and back to
    // Kitchen.
    exec("DELETE FROM kitchen_stations; INSERT INTO kitchen_stations (id, name) VALUES "
         "(1, 'Kitchen'), (2, 'Bar'), (3, 'Pastry')");
    const auto a = item("A", "Food", "Kitchen");
    const auto b = item("B", "Food", "bar");
    const auto g = item("G", "Food", "Grill");
    // Presses the button once and returns the station now stored, so the calls below read as
    // successive steps.
    auto step = [&](std::int64_t id) {
        EXPECT_TRUE(redirected(post("/settings/menu/" + std::to_string(id) + "/station"),
                               "/settings?tab=menu#item-" + std::to_string(id)));
        return station_of(id);
    };
    EXPECT_EQ(step(a), "Bar");
    EXPECT_EQ(step(a), "Pastry");
    EXPECT_EQ(step(a), "Kitchen");
    // 'bar' counts as Bar, so the next one is Pastry. Grill is not in the list at all, and such an
    // item goes to the first station.
    EXPECT_EQ(step(b), "Pastry");
    EXPECT_EQ(step(g), "Kitchen");

    // With an empty list the button still works and switches between Kitchen and Bar. The item
    // stands at Kitchen here, after its three steps.
    exec("DELETE FROM kitchen_stations");
    EXPECT_EQ(step(a), "Bar");
    EXPECT_EQ(step(a), "Kitchen");
}

TEST_F(MenuItems, CategoryOperationsMatchTrimmedAsciiCaseAndSkipDeletedItems) {
    // The three spellings differ in case and in a trailing space but are one category to the
    // operations. Only X is available, which gives the first toggle a mixed category to act on.
    const auto x = item("X", "Drinks", "Bar", 1);
    const auto y = item("Y", "drinks ", "Bar", 0);
    const auto z = item("Z", "DRINKS", "Bar", 0);
    const auto gone = insert("INSERT INTO menu_items (name, category, price_cents, active, is_available) "
                             "VALUES ('Old', 'Drinks', 5, 0, 1)");
    const auto other = item("İçki", "İçecek", "Bar", 1);

    // One available item is enough for the whole category to be switched off. Flipping each item
    // by itself would give a sum of 2 here, not 0. Only when none is available does the next
    // toggle switch all three on.
    ASSERT_TRUE(redirected(form("/settings/menu/category/toggle", "category=+drinks+"), "/settings?tab=menu"));
    EXPECT_EQ(value("SELECT SUM(is_available) FROM menu_items WHERE id IN (?1, ?2, ?3)", x, y, z), 0);
    form("/settings/menu/category/toggle", "category=drinks");
    EXPECT_EQ(value("SELECT SUM(is_available) FROM menu_items WHERE id IN (?1, ?2, ?3)", x, y, z), 3);
    EXPECT_EQ(value("SELECT is_available FROM menu_items WHERE id = ?1", gone), 1);

    // The category sent is İÇECEK and the stored one İçecek. The ASCII letters would match, so it
    // is Ç against ç that keeps them apart and the item on the menu.
    form("/settings/menu/category/delete", "category=%C4%B0%C3%87ECEK");  // non-ASCII letters fold not
    EXPECT_EQ(value("SELECT active FROM menu_items WHERE id = ?1", other), 1);
    ASSERT_TRUE(redirected(form("/settings/menu/category/delete", "category=Drinks"), "/settings?tab=menu"));
    EXPECT_EQ(value("SELECT SUM(active) FROM menu_items WHERE id IN (?1, ?2, ?3)", x, y, z), 0);

    // The delete above changed items, so the cache is filled anew before the blank category is
    // tried.
    db::load_menu(db);
    ASSERT_TRUE(redirected(form("/settings/menu/category/delete", "category=+++"), "/settings?tab=menu"));
    EXPECT_TRUE(menu_cached());  // a blank category touches nothing
}

TEST_F(MenuItems, MenuRedirectsAndRefusalsChangeNothing) {
    EXPECT_TRUE(redirected(get("/menu"), "/settings"));
    const auto id = item("Tost");
    const std::string staff = waiter();
    const std::string sid = std::to_string(id);
    // A manager could send these same bodies, so the refusals come from the staff member's rights
    // and not from the input.
    for (auto [target, body] : {std::pair{"/settings/menu/add", "name=N&category=C&price=1"},
                                std::pair{"/settings/menu/category/delete", "category=Food"},
                                std::pair{"/settings/menu/category/toggle", "category=Food"},
                                std::pair{"/settings/menu/starter", "template_key=cafe"}}) {
        SCOPED_TRACE(target);
        auto r = form(target, body, staff);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "Manager access required");
    }
    for (std::string action : {"delete", "toggle", "station"}) {
        auto r = post("/settings/menu/" + sid + "/" + action, staff);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "Manager access required");
    }
    EXPECT_EQ(form("/settings/menu/" + sid + "/stock", "stock_qty=0", staff).status, 403);
    // The count shows that neither the add nor the starter menu put anything in.
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_items"), 1);
    // A sum of 2 means that both flags are still 1: no delete, toggle, category operation or stock
    // of 0 got through.
    EXPECT_EQ(value("SELECT active + is_available FROM menu_items WHERE id = ?1", id), 2);
    EXPECT_EQ(station_of(id), "Kitchen");
}

}  // namespace
}  // namespace korvel::testing
