/*
 * Checks the menu that load_menu builds from items, option groups and options: its JSON, its order
 * by venue language, what it leaves out and when its cached copy is dropped. Raw SQL sent through
 * run does not empty that cache. The tests therefore make raw changes before loading the menu, or
 * make them afterwards on purpose, so that a stale or fresh name shows whether a store function
 * emptied the cache.
 */
#include "db/menu.hpp"
#include "db/settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "order_flow_fixture.hpp"

namespace korvel::db {
namespace {

using testing::VenueTest;
using MenuStore = VenueTest;

// Returns a pointer into the given vector, or null if the id is not listed. The vector must
// outlive the pointer; a temporary from load_menu lasts only to the end of the full expression.
const MenuItem* find(const std::vector<MenuItem>& menu, std::int64_t id) {
    for (const auto& m : menu)
        if (m.id == id) return &m;
    return nullptr;
}

// The text is compared whole, so key order, spacing and escapes all count. Quotes, backslashes,
// tabs and newlines are escaped, while letters such as ü stay as they are. A price appears both as
// cents and as text, 250 and "2.50", and a group without options still gets an empty items array.
TEST_F(MenuStore, OptionsJsonByteForByte) {
    std::int64_t burger = item("Burger", "Mains", 1250);
    std::int64_t size = group(burger, "Size \"big\"", true, 1);
    std::int64_t o1 = option(size, "Büyük\\Boy", 250);
    std::int64_t o2 = option(size, "Tab\tNew\nline", 0);
    std::int64_t extras = group(burger, "Extras", false, 3);
    std::int64_t plain = item("Tea", "Drinks", 350);
    std::int64_t soup = item("Soup", "Starters", 900);
    std::int64_t empty_group = group(soup, "Bread");

    auto menu = load_menu(db);
    ASSERT_EQ(menu.size(), 3u);
    const MenuItem* b = find(menu, burger);
    ASSERT_TRUE(b);
    std::string want =
        "[{\"id\":" + std::to_string(size) + ",\"menu_item_id\":" + std::to_string(burger) +
        ",\"title\":\"Size \\\"big\\\"\",\"is_required\":true,\"max_select\":1,\"items\":["
        "{\"id\":" + std::to_string(o1) + ",\"group_id\":" + std::to_string(size) +
        ",\"name\":\"Büyük\\\\Boy\",\"extra_price_cents\":250,\"extra_price_display\":\"2.50\"},"
        "{\"id\":" + std::to_string(o2) + ",\"group_id\":" + std::to_string(size) +
        ",\"name\":\"Tab\\tNew\\nline\",\"extra_price_cents\":0,\"extra_price_display\":\"0.00\"}]},"
        "{\"id\":" + std::to_string(extras) + ",\"menu_item_id\":" + std::to_string(burger) +
        ",\"title\":\"Extras\",\"is_required\":false,\"max_select\":3,\"items\":[]}]";
    EXPECT_EQ(b->options_json, want);
    EXPECT_TRUE(b->has_options);
    EXPECT_EQ(b->price_display, "12.50");
    ASSERT_EQ(b->option_groups.size(), 2u);
    EXPECT_EQ(b->option_groups[0].items[0].extra_price_display, "2.50");

    const MenuItem* t = find(menu, plain);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->options_json, "[]");
    EXPECT_FALSE(t->has_options);

    // A group without options still counts as options.
    const MenuItem* s = find(menu, soup);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->has_options);
    EXPECT_EQ(s->options_json, "[{\"id\":" + std::to_string(empty_group) + ",\"menu_item_id\":" +
                                   std::to_string(soup) +
                                   ",\"title\":\"Bread\",\"is_required\":false,\"max_select\":1,"
                                   "\"items\":[]}]");
}

TEST_F(MenuStore, ByteWiseOrderAndActiveFilter) {
    run("UPDATE pos_settings SET language = 'en' WHERE id = 1");  // an English venue
    item("banana", "drinks", 100);
    item("Banana", "drinks", 100);
    item("apple", "drinks", 100);
    item("Cake", "Desserts", 100);
    std::int64_t hidden = item("Hidden", "Desserts", 100);
    std::int64_t sold_out = item("Sold out", "Mains", 100);
    // Only active decides whether an item is listed: this one is hidden although it is available,
    // while the sold-out item stays on the menu, marked unavailable.
    run("UPDATE menu_items SET active = 0, is_available = 1 WHERE id = ?1", hidden);
    run("UPDATE menu_items SET is_available = 0 WHERE id = ?1", sold_out);

    auto menu = load_menu(db);
    std::vector<std::string> order;
    for (const auto& m : menu) order.push_back(m.category + "/" + m.name);
    // In byte order capitals come before small letters, so "Mains" precedes "drinks" and "Banana"
    // precedes "apple".
    EXPECT_THAT(order, ::testing::ElementsAre("Desserts/Cake", "Mains/Sold out", "drinks/Banana",
                                              "drinks/apple", "drinks/banana"));
    EXPECT_FALSE(find(menu, sold_out)->is_available);
    EXPECT_TRUE(menu[0].is_available);
    EXPECT_EQ(menu[0].station, "Kitchen");
    EXPECT_EQ(menu[0].stock_qty, -1);
    EXPECT_EQ(menu[0].image_path, "");
}

// A Turkish venue (the language a new venue has) reads categories and names in its alphabet,
// case folded the Turkish way; switching the venue to English goes back to byte order at once.
TEST_F(MenuStore, TurkishVenueOrderFollowsTheLanguageSetting) {
    for (const char* category : {"Tatlılar", "Çorbalar", "İçecekler", "Ana Yemekler", "Izgaralar",
                                 "Salatalar", "Şerbetler"})
        item("X", category, 100);
    item("Şiş", "Izgaralar", 100);
    item("Sucuk", "Izgaralar", 100);
    item("ızgara köfte", "Izgaralar", 100);
    auto order = [&] {
        std::vector<std::string> out;
        for (const auto& m : load_menu(db)) out.push_back(m.category + "/" + m.name);
        return out;
    };
    // The Turkish alphabet puts ı before i and ş after s, so Izgaralar comes before İçecekler, and
    // within it ızgara köfte, Sucuk, Şiş and X follow each other whatever their case.
    EXPECT_THAT(order(), ::testing::ElementsAre(
                             "Ana Yemekler/X", "Çorbalar/X", "Izgaralar/ızgara köfte",
                             "Izgaralar/Sucuk", "Izgaralar/Şiş", "Izgaralar/X", "İçecekler/X",
                             "Salatalar/X", "Şerbetler/X", "Tatlılar/X"));

    // The call to order() above has already loaded the menu, so this also checks that a copy in
    // the old order is not served after the save. In UTF-8 the first bytes of Ç, İ and Ş are above
    // the ASCII letters, which moves those categories behind Tatlılar.
    save_general_settings(db, "Venue", 10, "₺", "", "en", "", "", "", false, "14:00", "17:00", 20, "");
    EXPECT_THAT(order(), ::testing::ElementsAre(
                             "Ana Yemekler/X", "Izgaralar/Sucuk", "Izgaralar/X",
                             "Izgaralar/ızgara köfte", "Izgaralar/Şiş", "Salatalar/X",
                             "Tatlılar/X", "Çorbalar/X", "İçecekler/X", "Şerbetler/X"));
}

TEST_F(MenuStore, OrphanGroupsAndOptionsAppearNowhere) {
    std::int64_t live = item("Live", "Mains", 100);
    std::int64_t gone = item("Gone", "Mains", 100);
    std::int64_t g_live = group(live, "Kept");
    std::int64_t g_gone = group(gone, "Of an inactive item");
    option(g_gone, "Never shown", 5);
    run("UPDATE menu_items SET active = 0 WHERE id = ?1", gone);
    // SQLite would refuse an option whose group 9999 does not exist, so enforcement is off for
    // this one insert and back on before the menu is read.
    exec("PRAGMA foreign_keys = OFF");
    run("INSERT INTO menu_option_items (group_id, name, extra_price_cents) VALUES (9999, 'Stray', 1)");
    exec("PRAGMA foreign_keys = ON");

    auto menu = load_menu(db);
    ASSERT_EQ(menu.size(), 1u);
    ASSERT_EQ(menu[0].option_groups.size(), 1u);
    EXPECT_EQ(menu[0].option_groups[0].id, g_live);
    // The kept group has no options of its own, so the stray option would show here if it were
    // attached to the wrong group.
    EXPECT_TRUE(menu[0].option_groups[0].items.empty());
}

TEST_F(MenuStore, CacheServesUntilAWriteEmptiesIt) {
    std::int64_t id = item("Tea", "Drinks", 350);
    auto first = load_menu(db);
    // A write that bypasses the store stays invisible while the cache holds the menu.
    run("UPDATE menu_items SET name = 'Renamed' WHERE id = ?1", id);
    EXPECT_EQ(load_menu(db), first);

    // The insert trims its text and empties the cache, which also brings the earlier raw rename
    // into view. A station that is blank or not given becomes "Kitchen"; " Bar " is kept as "Bar".
    std::int64_t added = insert_menu_item(db, "  Coffee \n", " Drinks ", 500, std::string("   "), " img.png ");
    auto after = load_menu(db);
    ASSERT_EQ(after.size(), 2u);
    const MenuItem* c = find(after, added);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "Coffee");
    EXPECT_EQ(c->category, "Drinks");
    EXPECT_EQ(c->station, "Kitchen");
    EXPECT_EQ(c->image_path, "img.png");
    EXPECT_TRUE(c->is_available);
    EXPECT_EQ(c->stock_qty, -1);
    EXPECT_EQ(find(after, id)->name, "Renamed");

    std::int64_t bar = insert_menu_item(db, "Beer", "Drinks", -5, std::string(" Bar "), "");
    EXPECT_EQ(find(load_menu(db), bar)->station, "Bar");
    std::int64_t none = insert_menu_item(db, "", "", 0, std::nullopt, "");
    EXPECT_EQ(find(load_menu(db), none)->station, "Kitchen");
}

TEST_F(MenuStore, AdjustStock) {
    // A stock of -1 means untracked and is left alone. Otherwise the delta is added and the result
    // stops at 0: 3 - 5 gives 0, not -2. Availability then follows the new stock, so an item
    // marked unavailable with 5 left becomes available again at 5 - 2 = 3. The cache stays when
    // nothing changes.
    struct Case {
        const char* what;
        std::int64_t stock;
        bool available;
        std::int64_t delta;
        std::int64_t want_stock;
        bool want_available;
        bool cache_emptied;
    } cases[] = {
        {"delta 0", 3, true, 0, 3, true, false},
        {"untracked", -1, true, -2, -1, true, false},
        {"clamped at 0", 3, true, -5, 0, false, true},
        {"exactly sold out", 2, true, -2, 0, false, true},
        {"returned stock", 0, false, 2, 2, true, true},
        {"taken, some left", 5, false, -2, 3, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::int64_t id = item(c.what, "Mains", 100, c.stock);
        run("UPDATE menu_items SET is_available = ?1 WHERE id = ?2", c.available, id);
        load_menu(db);
        // The menu was cached just before this raw rename, so load_menu returns "marker" below
        // only if adjust_stock emptied the cache.
        run("UPDATE menu_items SET name = 'marker' WHERE id = ?1", id);
        {
            // The lock is held only for the adjustment and released before the checks go back to
            // the database.
            ConnLock conn = lock_conn(db);
            adjust_stock(db, *conn, id, c.delta);
        }
        EXPECT_EQ(value("SELECT stock_qty FROM menu_items WHERE id = ?1", id), c.want_stock);
        EXPECT_EQ(value("SELECT is_available FROM menu_items WHERE id = ?1", id), c.want_available);
        EXPECT_EQ(find(load_menu(db), id)->name == "marker", c.cache_emptied);
        // The cases that keep the cache would otherwise hand their old menu on to the next case.
        invalidate_menu_cache(db);
    }
    ConnLock conn = lock_conn(db);
    // An id without an item is ignored rather than reported as an error.
    EXPECT_NO_THROW(adjust_stock(db, *conn, 424242, -1));
}

}  // namespace
}  // namespace korvel::db
