#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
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

constexpr const char* kFiller = "CREATE TABLE filler (id INTEGER PRIMARY KEY, v BLOB)";

// 192 MiB of rows written back to back, each write committed on its own as requests do; the
// largest size the log file reached meanwhile.
std::uintmax_t largest_log_under_unbroken_writes(const Db& db, const fs::path& wal) {
    std::uintmax_t biggest = 0;
    std::error_code ec;
    for (int i = 0; i < 3 * 1024; ++i) {
        {
            auto c = lock_conn(db);
            c->execute("INSERT INTO filler (v) VALUES (randomblob(65536))");
            c->execute("DELETE FROM filler WHERE id <= ?1", static_cast<std::int64_t>(i - 16));
        }
        if (i % 16 == 0) biggest = std::max<std::uintmax_t>(biggest, fs::file_size(wal, ec));
    }
    return std::max<std::uintmax_t>(biggest, fs::file_size(wal, ec));
}

// Back-to-back writes from one thread leave no gap in which a passive checkpoint could reach the
// end of the log; past 16 MiB the checkpointer moves the last small remainder in under the
// lock (and past 32 MiB the commit that crossed it moves the log in), so the log stays small
// instead of growing forever.
TEST(FileDatabase, WriteAheadLogStaysBoundedUnderUnbrokenWrites) {
    testsupport::TempDir dir("korvel_wal");
    Db db = open_database((dir.path / "venue.db").string());
    lock_conn(db)->exec(kFiller);
    // A commit may carry it a little past the limit before it is cut.
    EXPECT_LT(largest_log_under_unbroken_writes(db, dir.path / "venue.db-wal"), 36ull * 1024 * 1024);
    EXPECT_EQ(lock_conn(db)->query_int64("SELECT COUNT(*) FROM filler"), 17);
}

// A manager who reads back to back on one read handle, never letting it go, beside writes that
// never pause: each statement takes its own snapshot and lets go when it ends, so the log still
// starts over and stays about the same size as without the reader (one snapshot for the
// handle's life kept every frame written since, hundreds of MiB).
TEST(FileDatabase, WriteAheadLogStaysBoundedUnderABackToBackReader) {
    testsupport::TempDir dir("korvel_wal_reader");
    Db db = open_database((dir.path / "venue.db").string());
    lock_conn(db)->exec(kFiller);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread manager([&] {
        Db r = reading_db(db);
        while (!stop) {
            lock_conn(r)->query_int64("SELECT COUNT(*) + COALESCE(SUM(length(v)), 0) FROM filler");
            ++reads;
        }
    });
    const std::uintmax_t biggest = largest_log_under_unbroken_writes(db, dir.path / "venue.db-wal");
    stop = true;
    manager.join();
    EXPECT_GT(reads.load(), 100);
    EXPECT_LT(biggest, 36ull * 1024 * 1024) << biggest;
}

}  // namespace
}  // namespace korvel::db
