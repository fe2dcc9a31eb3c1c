/*
 * Compares the tables built into the program with the source tree: templates byte for byte against
 * the files on disk, static assets by table order and exact path.
 */
#include "embedded/embedded.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace korvel::embedded;

TEST(EmbeddedTemplates, EveryTemplateFileIsEmbeddedByItsPath) {
    fs::path root = KORVEL_SOURCE_DIR "/server/templates";
    size_t files = 0;
    if (fs::exists(root)) {
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file()) continue;
            ++files;
            std::string name = fs::relative(e.path(), root).generic_string();
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            auto found = find_template(name);
            ASSERT_TRUE(found) << name;
            EXPECT_EQ(*found, text.str()) << name;
            // Reads one byte past the view on purpose: the embedded text must be followed by a
            // terminating zero that size() does not count.
            EXPECT_EQ(found->data()[found->size()], '\0') << name;
            if (name.ends_with(".mustache")) {
                // ".mustache" is 9 characters, so "a/b.mustache" must also be found as "a/b".
                auto short_name = name.substr(0, name.size() - 9);
                EXPECT_EQ(find_template(short_name), found) << name;
            }
        }
    }
    // Each file was found above, so equal counts also rule out leftover entries for deleted files.
    EXPECT_EQ(templates().size(), files);
    EXPECT_FALSE(find_template("no-such-page"));
    EXPECT_FALSE(find_template(""));
}

TEST(EmbeddedAssets, TableOrderAndExactLookup) {
    auto all = static_assets();
    ASSERT_EQ(all.size(), 38u);
    EXPECT_EQ(all.front().path, "icons/arrow-left-right.svg");
    EXPECT_EQ(all[13].path, "images/ko.jpg");
    EXPECT_EQ(all.back().path, "js/terminal.js");
    // Pointer equality shows that lookup returns the table's own entry.
    EXPECT_EQ(find_asset("js/core.js"), &all[34]);
    EXPECT_EQ(find_asset("js/core.js/"), nullptr);
    EXPECT_EQ(find_asset("JS/core.js"), nullptr);
}
