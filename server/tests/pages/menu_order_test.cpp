// The menu as the terminal, the public order page and the menu settings draw it: a Turkish
// venue's categories and items in its alphabet, and the cached menu region of a big menu.
#include <gtest/gtest.h>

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
            if (i > 0) EXPECT_LT(at[i - 1], at[i]) << page << " parts " << i - 1 << ", " << i;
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

// A big menu's rendered region is kept with the menu cache: what a warm page serves must be
// byte for byte what rendering the same menu afresh gives, and a menu change must show at once.
TEST_F(MenuPages, CachedMenuRegionIsAFreshRender) {
    for (int i = 0; i < 900; ++i)  // more than two blocks of buttons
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
    std::size_t blocks = 0;
    for (auto p = before.find("<div class=\"menu-chunk\""); p != std::string::npos;
         p = before.find("<div class=\"menu-chunk\"", p + 1))
        ++blocks;
    EXPECT_EQ(blocks, 3u);
    EXPECT_TRUE(has(before, "<div class=\"menu-chunk\" style=\"--menu-chunk-items: 60\">"));

    item("Yeni Ürün", "Kategori 0", 500);  // empties the caches as every menu form does
    const std::string after = get("/terminal").body;
    EXPECT_TRUE(has(after, "data-item-name=\"Yeni Ürün\""));
    EXPECT_EQ(before.find("data-item-name=\"Yeni Ürün\""), std::string::npos);
}

}  // namespace
}  // namespace korvel::testing
