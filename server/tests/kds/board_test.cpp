// The kitchen display's station filter and remote tablet link.
#include <gtest/gtest.h>

#include "routes/kds/board.hpp"

namespace korvel::routes::kds {
namespace {

// An absent or empty query and any casing of "all" select every station. Another name is only
// trimmed: " bar " becomes "bar", while "Bar" keeps its capital.
TEST(KitchenBoard, SelectedStation) {
    struct Case {
        std::optional<std::string> query;
        std::string want;
    } cases[] = {{std::nullopt, "all"}, {"", "all"}, {"  ALL \t", "all"}, {"All", "all"},
                 {" bar ", "bar"},      {"allx", "allx"}, {"Bar", "Bar"}};
    for (const Case& c : cases) EXPECT_EQ(selected_station(c.query), c.want) << c.query.value_or("<none>");
}

TEST(KitchenBoard, StationFilterKeepsMatchingLinesInOrder) {
    db::KitchenTicket t;
    for (auto [name, station] : {std::pair{"Çay", "Bar"}, {"Köfte", "Kitchen"}, {"Kola", "BAR"},
                                 {"Su", "bar "}, {"Ayran", "bar"}}) {
        db::OrderLine l;
        l.name = name;
        l.station = station;
        t.items.push_back(l);
    }
    // retain_station_lines edits the ticket it is given, so each check works on its own copy and t
    // stays whole.
    db::KitchenTicket bar = t;
    // The match ignores case but not spaces: "Bar", "BAR" and "bar" stay, "bar " goes, which
    // leaves three of the five lines.
    ASSERT_TRUE(retain_station_lines("bar", bar));
    ASSERT_EQ(bar.items.size(), 3u);
    EXPECT_EQ(bar.items[0].name, "Çay");
    EXPECT_EQ(bar.items[1].name, "Kola");
    EXPECT_EQ(bar.items[2].name, "Ayran");

    db::KitchenTicket pastry = t;
    // False means no line is left, and so also covers a ticket that had none to begin with.
    EXPECT_FALSE(retain_station_lines("Pastry", pastry));
    EXPECT_TRUE(pastry.items.empty());
    db::KitchenTicket empty;
    EXPECT_FALSE(retain_station_lines("Bar", empty));
}

TEST(KitchenBoard, RemoteLink) {
    // The lan part needs both a false flag and an address.
    EXPECT_EQ(remote_kds_link("demo-restoran", false, std::string("192.168.1.20")),
              "https://order.korvel.app/demo-restoran/kds?lan=http://192.168.1.20:47820");
    EXPECT_EQ(remote_kds_link("demo-restoran", true, std::string("192.168.1.20")),
              "https://order.korvel.app/demo-restoran/kds");
    EXPECT_EQ(remote_kds_link("demo-restoran", false, std::nullopt),
              "https://order.korvel.app/demo-restoran/kds");
}

}  // namespace
}  // namespace korvel::routes::kds
