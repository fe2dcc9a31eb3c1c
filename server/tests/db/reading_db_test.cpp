// The read handle of the long reads: a connection of its own on a file database, a snapshot per
// statement (or one per handle when asked), never the terminals' lock; the request connection
// itself in memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "db/db.hpp"
#include "db/outbox.hpp"
#include "db/read_snapshot.hpp"
#include "memdb.hpp"

using namespace korvel;
using namespace korvel::db;

namespace {

struct TempFile {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("korvel_reading_" + std::to_string(::getpid()) + "_" +
                                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    TempFile() { std::filesystem::create_directories(dir); }
    ~TempFile() { std::filesystem::remove_all(dir); }
    std::string path() const { return (dir / "korvel.db").string(); }
};

std::int64_t customers(const Db& d) {
    return testdb::scalar_int(d, "SELECT COUNT(*) FROM customers");
}

void add_customer(const Db& d, const char* name) {
    auto c = lock_conn(d);
    c->execute("INSERT INTO customers (name, created_at) VALUES (?1, 't')", name);
}

TEST(ReadingDb, FileDatabaseReadsCommittedWritesOnItsOwnConnection) {
    TempFile f;
    Db db = open_database(f.path());
    add_customer(db, "Ayşe");

    {
        Db r = reading_db(db);
        EXPECT_NE(r.conn, db.conn);
        EXPECT_EQ(customers(r), customers(db));  // what the terminals' connection committed

        // Each statement sees what was committed when it began...
        const std::int64_t seen = customers(r);
        add_customer(db, "Can");
        EXPECT_EQ(customers(r), seen + 1);
        // ...unless the handle was asked for one snapshot: then a write made meanwhile is not in
        // it, and a new handle sees it.
        Db whole = reading_db_snapshot(db);
        EXPECT_EQ(customers(whole), seen + 1);
        add_customer(db, "Cem");
        EXPECT_EQ(customers(whole), seen + 1);
        EXPECT_EQ(customers(reading_db(db)), seen + 2);

        // Nothing can be written through it.
        auto c = lock_conn(r);
        EXPECT_THROW(c->execute("INSERT INTO customers (name, created_at) VALUES ('x', 't')"), DbError);
    }

    // A read under way holds the read handle's lock only: the terminals write meanwhile.
    Db r = reading_db(db);
    auto held = lock_conn(r);
    db::Statement rows = held->prepare("SELECT name FROM customers");
    ASSERT_TRUE(rows.step());
    auto write = std::async(std::launch::async, [&] { add_customer(db, "Deniz"); });
    EXPECT_EQ(write.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    write.get();
}

TEST(ReadingDb, MemoryDatabaseReadsOnItsOnlyConnection) {
    Db db = testdb::fresh_db();
    Db r = reading_db(db);
    EXPECT_EQ(r.conn, db.conn);
    add_customer(db, "Ayşe");
    EXPECT_EQ(customers(r), customers(db));
}

TEST(UnsyncedCount, StopsPastTheCap) {
    Db db = testdb::fresh_db();
    testdb::exec(db, "DELETE FROM sync_outbox");
    auto add = [&](int n, int synced) {
        auto c = lock_conn(db);
        c->execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
            "INSERT INTO sync_outbox (event_id, event_type, payload_json, synced, created_at) "
            "SELECT lower(hex(randomblob(16))), 'order_closed', '{}', ?2, 't' FROM n",
            n, synced);
    };
    auto count = [&] {
        auto c = lock_conn(db);
        return count_unsynced_events(*c);
    };
    add(999, 0);
    add(50, 1);
    EXPECT_EQ(count(), 999);
    add(1, 0);
    EXPECT_EQ(count(), kUnsyncedCountCap);
    add(5000, 0);
    EXPECT_EQ(count(), kUnsyncedCountCap + 1);
}

}  // namespace
