#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include "db/db.hpp"
#include "support/child_process.hpp"
#include "util/work_scope.hpp"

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
    // A hang guard: alone the checkpointer gets there within a few hundred milliseconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::file_size(file) < before + 200 * 8192 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(fs::file_size(file), before + 200 * 8192);

    // In-memory databases have no log and no checkpointer.
    Db mem = open_database(":memory:");
    EXPECT_EQ(mem.conn->companion, nullptr);
}

constexpr const char* kFiller = "CREATE TABLE filler (id INTEGER PRIMARY KEY, v BLOB)";

// The log starts over without cutting its file back: the next frames are written over blocks
// the file already has (a file that grows again makes every sync of it wait for the
// filesystem's journal).
TEST(FileDatabase, TheLogFileKeepsItsSizeWhenTheLogStartsOver) {
    testsupport::TempDir dir("korvel_wal_kept");
    Db db = open_database((dir.path / "venue.db").string());
    const fs::path wal = dir.path / "venue.db-wal";
    auto c = lock_conn(db);
    c->exec(kFiller);
    c->exec("BEGIN");
    for (int i = 0; i < 24 * 16; ++i) c->execute("INSERT INTO filler (v) VALUES (randomblob(65536))");
    c->exec("COMMIT");
    const std::uintmax_t grown = fs::file_size(wal);
    ASSERT_GT(grown, 24ull * 1024 * 1024);
    // Every frame moved in (beside the checkpointer's own passes, which make ours busy), then
    // one write, which starts the log over.
    auto pass = [&] {
        Statement st = c->prepare("PRAGMA wal_checkpoint(PASSIVE)");
        st.first_row();
        return std::array<std::int64_t, 3>{st.int64(0), st.int64(1), st.int64(2)};
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // hang guard
    for (auto r = pass(); (r[0] != 0 || r[1] != r[2]) && std::chrono::steady_clock::now() < deadline; r = pass())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c->execute("INSERT INTO filler (v) VALUES (randomblob(16))");
    EXPECT_LT(pass()[1], 16) << "the log did not start over";
    EXPECT_EQ(fs::file_size(wal), grown);
}

// How many of the pages of a file's first `bytes` are in memory.
std::size_t pages_in_memory(const fs::path& file, std::size_t bytes) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((bytes + page - 1) / page);
    void* m = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    std::size_t n = 0;
    if (m != MAP_FAILED) {
        if (::mincore(m, bytes, in.data()) == 0) n = std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; });
        ::munmap(m, bytes);
    }
    ::close(fd);
    return n;
}

// The blocks of the log file that the next frames go to are read back into memory when the
// system dropped them: a frame written over part of a block that is not in memory reads it from
// disk first, under the connection lock, and every terminal waits for that read. Here every frame
// is in, so the next write starts the log over at the file's start.
TEST(FileDatabase, TheLogFileWhereTheNextFramesGoIsReadBackIntoMemory) {
    testsupport::TempDir dir("korvel_wal_ahead");
    Db db = open_database((dir.path / "venue.db").string());
    const fs::path wal = dir.path / "venue.db-wal";
    constexpr std::size_t kStretch = 4 * 1024 * 1024;
    auto c = lock_conn(db);
    c->exec(kFiller);
    c->exec("BEGIN");
    for (int i = 0; i < 96; ++i) c->execute("INSERT INTO filler (v) VALUES (randomblob(65536))");
    c->exec("COMMIT");
    auto all_in = [&] {
        Statement st = c->prepare("PRAGMA wal_checkpoint(PASSIVE)");
        st.first_row();
        return st.int64(0) == 0 && st.int64(1) > 0 && st.int64(1) == st.int64(2);
    };
    const auto hang_guard = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(60); };
    for (auto until = hang_guard(); !all_in() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(all_in());

    const int fd = ::open(wal.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    const std::size_t pages = kStretch / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (pages_in_memory(wal, kStretch) > pages / 2) GTEST_SKIP() << "this system keeps the file in memory";

    for (auto until = hang_guard(); pages_in_memory(wal, kStretch) < pages && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pages_in_memory(wal, kStretch), pages);
}

// While the log is long, a taker of the connection lock first waits outside it; once every frame
// is in the database file, no longer.
TEST(FileDatabase, TakersOfTheLockWaitWhileTheLogIsLong) {
    constexpr std::int64_t kLong = 56ll * 1024 * 1024;
    {
        // In memory nothing else touches the size: as the commit that left the log so long said.
        Db mem = open_database(":memory:");
        mem.conn->log_bytes = kLong;
        const auto t0 = std::chrono::steady_clock::now();
        lock_conn(mem);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(15));
    }
    testsupport::TempDir dir("korvel_wal_pace");
    Db db = open_database((dir.path / "venue.db").string());
    lock_conn(db)->exec(kFiller);
    lock_conn(db)->execute("INSERT INTO filler (v) VALUES (randomblob(16))");
    db.conn->log_bytes = kLong;
    // A hang guard: the checkpointer's next round (half a second) finds every frame in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (db.conn->log_bytes != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(db.conn->log_bytes, 0);
}

// A request waits for a long log once, however long it queued for the lock between its takes;
// the next request waits again. Outside a request, a thread that waited a moment ago goes on.
TEST(FileDatabase, ARequestWaitsForALongLogOnce) {
    using namespace std::chrono_literals;
    Db mem = open_database(":memory:");
    mem.conn->log_bytes = 56ll * 1024 * 1024;
    auto waits = [&] { return mem.conn->paced_takes.load(); };
    for (int request = 1; request <= 2; ++request) {
        const util::WorkScope piece;
        lock_conn(mem);
        std::this_thread::sleep_for(5ms);  // behind the other terminals' holds
        lock_conn(mem);
        lock_conn(mem);
        EXPECT_EQ(waits(), request);
    }
    lock_conn(mem);
    lock_conn(mem);
    EXPECT_EQ(waits(), 3);
    std::this_thread::sleep_for(5ms);
    lock_conn(mem);
    EXPECT_EQ(waits(), 4);
}

// A reader holding the log back (a snapshot kept open): the passes cannot reach the log's end
// before it lets go, so the takers of the lock wait from a shorter log (30 MiB here; without a
// reader they go straight on until 44 MiB), and no longer once it has let go and every frame is
// in.
TEST(FileDatabase, TakersOfTheLockWaitSoonerWhileAReaderHoldsTheLogBack) {
    using namespace std::chrono_literals;
    testsupport::TempDir dir("korvel_wal_pace_reader");
    const fs::path file = dir.path / "venue.db";
    Db db = open_database(file.string());
    lock_conn(db)->exec(kFiller);
    lock_conn(db)->execute("INSERT INTO filler (v) VALUES (randomblob(16))");
    Connection reader(file.string(), SQLITE_OPEN_READONLY);
    reader.exec("BEGIN");
    reader.query_int64("SELECT COUNT(*) FROM filler");
    {
        auto c = lock_conn(db);
        c->exec("BEGIN");
        for (int i = 0; i < 30 * 16; ++i) c->execute("INSERT INTO filler (v) VALUES (randomblob(65536))");
        c->exec("COMMIT");
    }
    auto waited = [&] {
        std::this_thread::sleep_for(5ms);  // this thread's own last wait is long past
        const auto t0 = std::chrono::steady_clock::now();
        lock_conn(db);
        return std::chrono::steady_clock::now() - t0;
    };
    // Hang guards: the checkpointer's passes follow within milliseconds.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!db.conn->readers_hold_log && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(waited(), 2ms);
    reader.exec("COMMIT");
    deadline = std::chrono::steady_clock::now() + 60s;
    while (db.conn->log_bytes != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(db.conn->log_bytes, 0);
    EXPECT_FALSE(db.conn->readers_hold_log);
}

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

// What the log may reach: the checkpointer moves it in under the lock past 40 MiB, and past
// 56 MiB the commit that crossed it does; a commit may carry it a little further.
constexpr std::uintmax_t kLogLimit = 60ull * 1024 * 1024;

// Back-to-back writes from one thread leave no gap in which a passive checkpoint could reach the
// end of the log; the checkpointer then moves the last small remainder in under the lock, so
// the log stays bounded instead of growing forever.
TEST(FileDatabase, WriteAheadLogStaysBoundedUnderUnbrokenWrites) {
    testsupport::TempDir dir("korvel_wal");
    Db db = open_database((dir.path / "venue.db").string());
    lock_conn(db)->exec(kFiller);
    EXPECT_LT(largest_log_under_unbroken_writes(db, dir.path / "venue.db-wal"), kLogLimit);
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
    EXPECT_LT(biggest, kLogLimit) << biggest;
}

// Long reads back to back, as a manager reading the whole history: some statement is always
// reading, each holds the log back while it runs, and the log can start over only when none
// is. Before the read connections' gate the log grew with the writes, hundreds of MiB; now new
// statements wait a moment while the checkpointer empties the log, and each still gets its
// answer.
TEST(FileDatabase, WriteAheadLogStaysBoundedUnderLongReadsBackToBack) {
    testsupport::TempDir dir("korvel_wal_long_reads");
    Db db = open_database((dir.path / "venue.db").string());
    lock_conn(db)->exec(kFiller);
    lock_conn(db)->execute("INSERT INTO filler (v) VALUES (randomblob(16))");
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, wrong{0};
    // Two managers, so that one is reading while the other starts its next statement.
    auto manager = [&] {
        Db r = reading_db(db);
        while (!stop) {
            // A few milliseconds of work over one snapshot (the filler table, read first).
            const std::int64_t n = lock_conn(r)->query_int64(
                "SELECT COUNT(*) FROM (SELECT id FROM filler LIMIT 1), "
                "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000) SELECT x FROM c)");
            if (n != 20000) ++wrong;
            ++reads;
        }
    };
    std::thread first(manager), second(manager);
    const std::uintmax_t biggest = largest_log_under_unbroken_writes(db, dir.path / "venue.db-wal");
    stop = true;
    first.join();
    second.join();
    EXPECT_GT(reads.load(), 100);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LT(biggest, kLogLimit) << biggest;
}

}  // namespace
}  // namespace korvel::db
