/*
 * Covers the registry that gives each business one shared database handle, opened on first use and
 * found again by the business's name. It starts from the default database, whose file a business
 * may also use, and must hold no entry after a failed open and just one after a race.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "accounts/registry.hpp"
#include "db/db.hpp"

namespace fs = std::filesystem;
using namespace korvel;

namespace {
// Temporary folder removed with its contents on destruction. Tests declare it first so that it is
// destroyed last, after the database handles into it.
struct Dir {
    fs::path path;
    Dir() {
        char t[] = "/tmp/korvel_reg_XXXXXX";
        path = ::mkdtemp(t);
    }
    ~Dir() { fs::remove_all(path); }
};
}  // namespace

TEST(Registry, ResolvesPathsAgainstTheDataDirectory) {
    // ":memory:" names no file, so there is no path to return.
    EXPECT_FALSE(accounts::resolve_db_path("/d", ":memory:"));
    EXPECT_EQ(*accounts::resolve_db_path("/d", "/abs/x.db"), fs::path("/abs/x.db"));
    EXPECT_EQ(*accounts::resolve_db_path("/d", "data/biz_a.db"), fs::path("/d/data/biz_a.db"));
    // Backslashes count as folder separators, so a stored Windows-style path resolves to the same
    // file.
    EXPECT_EQ(*accounts::resolve_db_path("/d", "data\\biz_a.db"), fs::path("/d/data/biz_a.db"));
}

TEST(Registry, OpensOnceCreatesTheFolderAndSharesTheDefaultDatabaseFile) {
    Dir d;
    const std::string default_path = (d.path / "korvel.db").string();
    db::Db def = db::open_database(default_path);
    auto reg = accounts::make_registry(def, default_path);

    // The demo business's "korvel.db" is the default database's file: one handle for both.
    db::Db demo = accounts::open_business_db(reg, d.path, "demo-restoran", "korvel.db");
    // Comparing conn shows that both share one connection, not merely the same file.
    EXPECT_EQ(demo.conn, def.conn);

    db::Db cafe = accounts::open_business_db(reg, d.path, "cafe", "data/biz_cafe.db");
    EXPECT_TRUE(fs::exists(d.path / "data" / "biz_cafe.db"));
    EXPECT_NE(cafe.conn, def.conn);
    // The name decides once an entry exists; the path given later is not looked at.
    EXPECT_EQ(accounts::open_business_db(reg, d.path, "cafe", "ignored-now.db").conn, cafe.conn);

    db::Db m1 = accounts::open_business_db(reg, d.path, "web", ":memory:");
    // Each separate open of ":memory:" would give a new, empty database, so an equal conn proves
    // reuse.
    EXPECT_EQ(accounts::open_business_db(reg, d.path, "web", ":memory:").conn, m1.conn);
}

TEST(Registry, FailedOpenIsThrownAndNotStored) {
    Dir d;
    auto reg = accounts::make_registry(db::open_database(":memory:"), ":memory:");
    fs::create_directories(d.path / "blocker");
    // A directory where the database file should be cannot be opened as a database.
    EXPECT_THROW(accounts::open_business_db(reg, d.path, "bad", "blocker"), db::DbError);
    // With nothing stored, a later call for the same name tries the open again.
    EXPECT_TRUE(reg.slot->dbs.empty());
}

TEST(Registry, ConcurrentFirstOpensLeaveOneEntryThatEveryoneShares) {
    Dir d;
    auto reg = accounts::make_registry(db::open_database(":memory:"), ":memory:");
    // Sized beforehand so that each thread writes only its own element and the vector never
    // reallocates.
    std::vector<db::Db> got(10);
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i)
        threads.emplace_back([&, i] { got[i] = accounts::open_business_db(reg, d.path, "m", ":memory:"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(reg.slot->dbs.size(), 1u);
    // A thread that loses the race must return the stored handle; keeping its own would leave it
    // with a private in-memory database.
    for (const auto& g : got) EXPECT_EQ(g.conn, reg.slot->dbs.at("m").conn);
}
