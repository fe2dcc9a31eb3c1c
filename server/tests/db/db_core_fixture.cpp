/*
 * Creates and removes a scratch directory for each TempDir and runs count queries, either on a
 * given connection or under a Db's connection lock.
 */
#include "db_core_fixture.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>

namespace korvel::db::testing {

TempDir::TempDir() {
    // The pid separates test processes, the counter separates objects within one.
    static std::atomic<int> seq{0};
    path = std::filesystem::temp_directory_path() /
           ("korvel-dbcore-" + std::to_string(::getpid()) + "-" + std::to_string(seq++));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

Connection raw_connection(const std::string& path) {
    return Connection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

std::int64_t count(Connection& c, const std::string& sql) { return c.query_int64(sql); }

std::int64_t count(const Db& db, const std::string& sql) {
    ConnLock lk = lock_conn(db);
    return lk->query_int64(sql);
}

}  // namespace korvel::db::testing
