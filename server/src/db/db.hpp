#pragma once
// Db: the handle of one business database. One SQLite connection behind an exclusive lock, and
// in-memory caches (venue settings, menu, first staff member, printer settings) behind
// read-write locks. Copies share all of them; the connection closes when the last copy goes.
//
// Lock rules: the connection lock is not re-entrant. A function that holds it calls only the
// variants that take the already locked Connection&, and reads settings (which may lock on a
// cache miss) before taking it. A cache lock may be taken while the connection lock is held,
// never the other way round.
//
// C++ mutexes are not poisoned: an exception that unwinds out of a lock holder releases the
// lock, and SQLite leaves the connection usable (an open transaction is rolled back by the
// Transaction guard), so there is no "db mutex poisoned" state to carry.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "db/fair_mutex.hpp"
#include "db/sqlite.hpp"

namespace korvel::db {

// A cache slot holding one immutable value of any type; the typed accessors below are used by
// load_settings (settings.cpp) and load_menu (menu.cpp).
struct CacheSlot {
    std::shared_mutex mutex;
    std::shared_ptr<const void> value;
};

struct ConnSlot {
    FairMutex mutex;  // first come, first served (see fair_mutex.hpp)
    Connection conn;
    // Work that lives as long as the connection (the background checkpointer of a file
    // database); declared after `conn`, so it ends before the connection closes.
    std::shared_ptr<void> companion;
    // The write-ahead log's size after the last commit (a file database's checkpointer sets
    // it; 0 in memory): lock_conn paces its takers by it.
    std::atomic<std::int64_t> log_bytes{0};
    // Set while readers hold a long log back (it cannot start over until their statements
    // end): lock_conn then paces its takers from a shorter log.
    std::atomic<bool> readers_hold_log{false};
    // How many takes of the lock have waited so far for a long log.
    std::atomic<std::uint64_t> paced_takes{0};
    explicit ConnSlot(Connection c) : conn(std::move(c)) {}
};

// Read-only connections of a file database, kept for reading_db (db.cpp).
struct ReadPool;

struct Db {
    std::shared_ptr<ConnSlot> conn;
    // Set for a file database: where reading_db takes its connections. Empty in memory.
    std::shared_ptr<ReadPool> readers;
    std::shared_ptr<CacheSlot> settings_cache;
    std::shared_ptr<CacheSlot> menu_cache;
    // Read on nearly every request as well (the session's first staff member, the payment's
    // printer settings); the same protocol as the settings cache.
    std::shared_ptr<CacheSlot> staff_cache;
    std::shared_ptr<CacheSlot> printer_cache;
};

// Exclusive access to a Db's connection for the holder's scope.
struct ConnLock {
    std::unique_lock<FairMutex> lock;
    Connection* conn;
    Connection& operator*() const { return *conn; }
    Connection* operator->() const { return conn; }
};

// Takes the connection lock; blocks while another thread holds it. Waiting threads get the
// connection in the order they asked for it. While the write-ahead log is long (the
// checkpointer falling behind the writes), the caller first waits a few milliseconds outside
// the lock.
ConnLock lock_conn(const Db& db);

// Opens (creating when missing) the database at path; exactly ":memory:" opens a new private
// in-memory database. Sets the connection pragmas, then runs migrate_schema and seed_defaults.
// Throws DbError (bad_path for invalid UTF-8 or a NUL; engine failures unchanged).
Db open_database(const std::string& path);

// The handle of a connection opened elsewhere, with every cache slot empty: no pragmas, no
// schema work, no checkpointer (what open_database adds on top).
Db db_on_connection(Connection conn);

// A handle for the long reads (reports, customer lists, sales export) on a read-only
// connection of its own, so that they never hold the terminals' connection lock. Each
// statement sees everything committed when it began and holds back no checkpoint once done,
// so the write-ahead log can start over between two statements of reports read back to back
// (one snapshot for a handle's life: reading_db_snapshot, db/read_snapshot.hpp). Keep it
// for one request. Its caches are its own and start empty: what it reads never
// lands in the shared caches. Nothing may be written through it. An in-memory database has no
// second connection; there the handle is `db` itself, and so it is when the read connection
// cannot be opened (the read then waits for the connection lock as any other).
Db reading_db(const Db& db);

// Empty a cache after a successful write of what it holds. The menu cache also drops what
// pages built from the menu (menu.hpp); the staff cache is emptied by every write of
// staff_members, the printer cache by every write of printer_settings.
void invalidate_settings_cache(const Db& db);
void invalidate_menu_cache(const Db& db);
void invalidate_staff_cache(const Db& db);
void invalidate_printer_cache(const Db& db);
// Every cache above, for a write that may have changed any of it (a restored database).
void invalidate_all_caches(const Db& db);

// Typed cache access. get returns nothing when empty; put replaces the value.
template <class T>
std::optional<T> cache_get(CacheSlot& slot) {
    std::shared_lock lk(slot.mutex);
    if (!slot.value) return std::nullopt;
    return *std::static_pointer_cast<const T>(slot.value);
}
template <class T>
void cache_put(CacheSlot& slot, T value) {
    auto p = std::make_shared<const T>(std::move(value));
    std::unique_lock lk(slot.mutex);
    slot.value = std::move(p);
}
// The cached value itself, shared instead of copied (nullptr when empty), and its store.
template <class T>
std::shared_ptr<const T> cache_get_shared(CacheSlot& slot) {
    std::shared_lock lk(slot.mutex);
    return std::static_pointer_cast<const T>(slot.value);
}
template <class T>
void cache_put_shared(CacheSlot& slot, std::shared_ptr<const T> value) {
    std::unique_lock lk(slot.mutex);
    slot.value = std::move(value);
}
// Reads through a cache by the protocol of load_settings: a filled cache answers; otherwise
// `read` runs on the locked connection and its value is stored before the lock is released,
// so no write (which needs the connection) can empty the cache in between. A throwing read
// stores nothing.
template <class T, class Read>
T cache_read_through(const Db& db, CacheSlot& slot, Read&& read) {
    if (auto cached = cache_get<T>(slot)) return std::move(*cached);
    ConnLock lk = lock_conn(db);
    T value = read(*lk);
    cache_put(slot, value);
    return value;
}
inline void cache_clear(CacheSlot& slot) {
    std::unique_lock lk(slot.mutex);
    slot.value.reset();
}

}  // namespace korvel::db
