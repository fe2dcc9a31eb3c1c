// The menu as the terminal, the public order page and the menu settings draw it: a Turkish
// venue's categories and items in its alphabet, and the cached menu region of a big menu with
// the data the terminal's script draws the rest of it from.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "db/menu.hpp"
#include "venue_pages.hpp"

namespace korvel::testing {
namespace {

class MenuPages : public VenuePages {
protected:
    // Where each text first appears after `from`, in the given order; npos when missing.
    static std::vector<std::size_t> positions(const std::string& html, const std::string& from,
                                              const std::vector<std::string>& parts) {
        std::vector<std::size_t> out;
        const std::size_t start = html.find(from);
        for (const auto& p : parts) out.push_back(html.find(p, start));
        return out;
    }

    static void expect_in_order(const std::vector<std::size_t>& at, const std::string& page) {
        for (std::size_t i = 0; i < at.size(); ++i) {
            ASSERT_NE(at[i], std::string::npos) << page << " misses part " << i;
            if (i > 0) {
                EXPECT_LT(at[i - 1], at[i]) << page << " parts " << i - 1 << ", " << i;
            }
        }
    }
};

TEST_F(MenuPages, TurkishVenueShowsCategoriesAndItemsInItsAlphabet) {
    // Entered in byte order; a Turkish reader expects Ana, Çorbalar, Izgaralar, İçecekler, Tatlılar.
    item("Künefe", "Tatlılar", 9000);
    item("Ayran", "İçecekler", 2000);
    item("Şiş Kebap", "Izgaralar", 30000);
    item("Sucuk Izgara", "Izgaralar", 25000);
    item("Mercimek", "Çorbalar", 8000);
    item("Mantı", "Ana Yemekler", 22000);
    const std::vector<std::string> categories = {"Ana Yemekler", "Çorbalar", "Izgaralar",
                                                 "İçecekler", "Tatlılar"};
    auto attrs = [&](const std::string& attr) {
        std::vector<std::string> out;
        for (const auto& c : categories) out.push_back(attr + "=\"" + c + "\"");
        return out;
    };
    const std::string terminal = get("/terminal").body;
    expect_in_order(positions(terminal, "data-cat-filter=\"all\"", attrs("data-cat-filter")),
                    "terminal tabs");
    expect_in_order(positions(terminal, "class=\"menu-grid\"",
                              {"Mantı", "Mercimek", "Sucuk Izgara", "Şiş Kebap", "Ayran", "Künefe"}),
                    "terminal buttons");
    const std::string order = get("/order").body;
    expect_in_order(positions(order, "id=\"po-cats\"", attrs("data-category")), "public strip");
    expect_in_order(positions(order, "</nav>", {"Mantı", "Mercimek", "Sucuk Izgara", "Şiş Kebap"}),
                    "public cards");
    const std::string settings = get("/settings?tab=menu").body;
    expect_in_order(positions(settings, "id=\"settings-cat-pills\"", attrs("data-menu-cat")),
                    "settings pills");
    expect_in_order(positions(settings, "settings-menu-sections", attrs("data-cat")),
                    "settings sections");
}

// A big menu's region is kept with the menu cache: what a warm page serves must be byte for
// byte what rendering the same menu afresh gives, and a menu change must show at once.
TEST_F(MenuPages, CachedMenuRegionIsAFreshRender) {
    for (int i = 0; i < 900; ++i)
        item("Ürün " + std::to_string(i), "Kategori " + std::to_string(i % 7), 100 + i,
             i % 9 == 0 ? 3 : -1, i % 13 == 0 ? 0 : 1);
    for (const std::string target : {"/terminal", "/order"}) {
        const std::string cold = get(target).body;
        const std::string warm = get(target).body;
        db::invalidate_menu_cache(db);
        const std::string fresh = get(target).body;
        EXPECT_EQ(warm, cold) << target;
        EXPECT_EQ(fresh, cold) << target;
    }
    const std::string before = get("/terminal").body;
    item("Yeni Ürün", "Kategori 0", 500);  // empties the caches as every menu form does
    const std::string after = get("/terminal").body;
    EXPECT_TRUE(has(after, "\"Yeni Ürün\""));
    EXPECT_EQ(before.find("Yeni Ürün"), std::string::npos);
}

// The items of the inline menu data, parsed; an empty array when the page has none.
nlohmann::json menu_data(const std::string& html) {
    const std::string open = "<script type=\"application/json\" id=\"menu-data\">";
    const std::size_t at = html.find(open);
    if (at == std::string::npos) return nlohmann::json::object();
    const std::size_t from = at + open.size();
    return nlohmann::json::parse(html.substr(from, html.find("</script>", from) - from));
}

std::size_t count_of(const std::string& html, const std::string& part) {
    std::size_t n = 0;
    for (auto p = html.find(part); p != std::string::npos; p = html.find(part, p + 1)) ++n;
    return n;
}

// A small menu is drawn whole; a big one draws its first screen of buttons and sends every
// other item once as data, from which the page script draws the same buttons. Names that could
// end the script or break out of the JSON arrive as they were typed.
TEST_F(MenuPages, BigMenuSendsItsRestAsDataSafeInsideTheScript) {
    for (int i = 0; i < 240; ++i) item(fmt::format("Ürün {:03}", i), "Ana", 100);
    std::string html = get("/terminal").body;
    EXPECT_EQ(count_of(html, "class=\"menu-btn\""), 240u);
    EXPECT_EQ(html.find("id=\"menu-data\""), std::string::npos);

    const std::string hostile = "Sos </script><b>\"&amp;\\ \xe2\x80\x8b";
    const std::int64_t low = item("Zeytin Azalan", "Zz <Son>", 1250, 3);
    const std::int64_t off = item(hostile, "Zz <Son>", -75, -1, 0);
    const std::int64_t group = insert(
        "INSERT INTO menu_option_groups (menu_item_id, title, is_required, max_select) "
        "VALUES (?1, 'Boy </script>', 1, 1)", off);
    const std::int64_t option = insert(
        "INSERT INTO menu_option_items (group_id, name, extra_price_cents) VALUES (?1, ?2, 250)",
        group, std::string("Büyük \"XL\" <i>"));
    item("içecek", "ana", 900);  // one tab with "Ana"
    html = get("/terminal").body;
    EXPECT_EQ(count_of(html, "class=\"menu-btn\""), 240u);
    EXPECT_EQ(html.find("</script><b>"), std::string::npos);
    EXPECT_EQ(html.find("Boy </script>"), std::string::npos);

    const nlohmann::json data = menu_data(html);
    ASSERT_TRUE(data.is_object() && data.contains("items"));
    EXPECT_EQ(data["rendered"], 240);
    // The tab is named as its first item in menu order spells it ("içecek" before "Ürün").
    EXPECT_EQ(data["categories"], nlohmann::json::parse(R"(["ana","Zz <Son>"])"));
    // [id, name, price cents, tab, available, stock, image, groups]
    const nlohmann::json expected = nlohmann::json::array({
        nlohmann::json::array({low, "Zeytin Azalan", 1250, 1, 1, 3, "", nlohmann::json::array()}),
        nlohmann::json::array(
            {off, hostile, -75, 1, 0, -1, "",
             nlohmann::json::array({nlohmann::json::array(
                 {group, "Boy </script>", 1, 1,
                  nlohmann::json::array({nlohmann::json::array({option, "Büyük \"XL\" <i>", 250})})})})}),
    });
    ASSERT_EQ(data["items"].size(), 3u);
    EXPECT_EQ(data["items"][0][1], "Ürün 239");  // pushed out of the first screen by "içecek"
    EXPECT_EQ(data["items"][1], expected[1]);  // by name within the tab
    EXPECT_EQ(data["items"][2], expected[0]);
    EXPECT_EQ(data["items"][0][3], 0);
}

}  // namespace
}  // namespace korvel::testing
