#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "db/db.hpp"
#include "support/child_process.hpp"

namespace korvel::db {
namespace {

namespace fs = std::filesystem;

// Commits of a file database never checkpoint inline (their fsyncs would stall every request
// waiting for the lock); the log still reaches the database file, from the background.
TEST(FileDatabase, WriteAheadLogIsCheckpointedInTheBackground) {
    testsupport::TempDir dir("korvel_ckpt");
    fs::path file = dir.path / "venue.db";
    Db db = open_database(file.string());
    {
        auto c = lock_conn(db);
        EXPECT_EQ(c->query_int64("PRAGMA wal_autocheckpoint"), 0);
        c->exec("CREATE TABLE filler (v BLOB)");
        for (int i = 0; i < 200; ++i) c->execute("INSERT INTO filler (v) VALUES (zeroblob(8192))");
    }
    auto before = fs::file_size(file);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fs::file_size(file) < before + 200 * 8192 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(fs::file_size(file), before + 200 * 8192);

    // In-memory databases have no log and no checkpointer.
    Db mem = open_database(":memory:");
    EXPECT_EQ(mem.conn->companion, nullptr);
}

}  // namespace
}  // namespace korvel::db
