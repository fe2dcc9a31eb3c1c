// A till's own changes put back on the cloud's newer copy of a section.
#include "sync/config_merge.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace korvel::testing {
namespace {

using nlohmann::json;

// Rows are matched by name, and `changed` says which names this till touched. A marked name found
// in the local copy replaces the cloud's row or is appended. A marked name absent there, such as
// "Pide", counts as deleted. The nameless object and the bare "x" show that rows without a name
// pass through in place.
TEST(ConfigMerge, OwnChangesGoOnTheCloudsRowsAndTheRestIsTheClouds) {
    const json cloud = json::parse(R"([{"name":"Çay","price_cents":2000},
        {"name":"Simit","price_cents":1500},{"name":"Pide","price_cents":9000},
        {"name":"Pide","price_cents":1},{"active":true},"x"])");
    // "Ayran" is in the local copy but in no case's `changed` set, so no merged result holds it:
    // an unmarked local row is not carried over.
    const json local = json::parse(R"([{"name":"Çay","price_cents":2500},
        {"name":"Lahmacun","price_cents":9500},{"name":"Ayran","price_cents":500}])");
    struct Case {
        const char* what;
        std::set<std::string> changed;
        const char* merged;
    } cases[] = {
        {"nothing changed here: the cloud's copy", {},
         R"([{"name":"Çay","price_cents":2000},{"name":"Simit","price_cents":1500},
             {"name":"Pide","price_cents":9000},{"name":"Pide","price_cents":1},{"active":true},"x"])"},
        {"an add goes after the cloud's rows, an edit takes its row's place", {"Lahmacun", "Çay"},
         R"([{"name":"Çay","price_cents":2500},{"name":"Simit","price_cents":1500},
             {"name":"Pide","price_cents":9000},{"name":"Pide","price_cents":1},{"active":true},"x",
             {"name":"Lahmacun","price_cents":9500}])"},
        {"a row deleted here goes, with every cloud row of its name", {"Pide"},
         R"([{"name":"Çay","price_cents":2000},{"name":"Simit","price_cents":1500},
             {"active":true},"x"])"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sync::merge_config_section("menu", cloud, local, c.changed), json::parse(c.merged))
            << c.what;
    }
}

TEST(ConfigMerge, OneRowSectionsAndACloudWithoutTheSection) {
    const json cloud_general = {{"venue_name", "Bulut"}};
    const json local_general = {{"venue_name", "Kasa"}};
    // A section of one row has no row names, so its single mark is the empty string.
    EXPECT_EQ(sync::merge_config_section("general", cloud_general, local_general, {""}),
              local_general);
    EXPECT_EQ(sync::merge_config_section("storefront", cloud_general, local_general, {}),
              cloud_general);
    const json local = json::parse(R"([{"name":"Nakit","active":true}])");
    // With no list from the cloud, be it null or an empty object, the local copy is taken whole,
    // marked or not.
    EXPECT_EQ(sync::merge_config_section("payments", json(), local, {"Nakit"}), local);
    EXPECT_EQ(sync::merge_config_section("payments", json::object(), local, {}), local);
}

}  // namespace
}  // namespace korvel::testing
