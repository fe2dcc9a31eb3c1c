#include "db/db.hpp"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <string_view>
#include <optional>
#include <thread>
#include <vector>

#include "db/schema.hpp"
#include "db/seed.hpp"
#include "util/strings.hpp"

namespace korvel::db {

namespace {

// Read-write, create, URI file names, and no engine-side mutex: our own connection lock
// serialises every use of the connection (0x8046).
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

constexpr std::string_view kMemoryPath = ":memory:";

// Connection settings for a file database only, in this order.
constexpr const char* kFilePragmas[] = {
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",
    "PRAGMA mmap_size = 67108864",
    "PRAGMA busy_timeout = 5000",
};

// Connection settings for every database, in this order.
constexpr const char* kCommonPragmas[] = {
    "PRAGMA foreign_keys = ON",
    "PRAGMA temp_store = MEMORY",
    "PRAGMA cache_size = -16000",
};

void run_pragma(Connection& c, const char* sql) {
    // journal_mode answers with the mode now in force; that row is of no interest.
    Statement st = c.prepare(sql);
    st.run();
}

// Past this size the write-ahead log is moved in and cut to nothing by the committing request.
constexpr std::int64_t kWalTruncateBytes = 64ll * 1024 * 1024;
// Background checkpoints: their interval, the log size past which the log is made to start
// over, and the most that is moved in while requests are held off.
constexpr auto kPassInterval = std::chrono::milliseconds(500);
constexpr std::int64_t kRestartBytes = 16ll * 1024 * 1024;
constexpr std::int64_t kLockedRemainderBytes = 4ll * 1024 * 1024;
// Past this the remainder is moved in under the lock whatever its size, well before a commit
// would have to cut the log back itself.
constexpr std::int64_t kForceRestartBytes = 40ll * 1024 * 1024;
// After a long read has kept the log from starting over, the log is moved in by unlocked passes
// (a commit cutting it back would copy all of it while every terminal waits); only past this
// does a commit cut it back itself.
constexpr std::int64_t kPinnedTruncateBytes = 256ll * 1024 * 1024;

// Moves the write-ahead log into the database file from a connection of its own, so that the
// fsyncs of a checkpoint run outside the connection lock (they take tens of milliseconds on
// slow disks), all but the short catch-up described below. The request connection's automatic checkpoints are off;
// a passive checkpoint waits for no reader or writer. Failures are left for the next round.
//
// Under unbroken writes a passive checkpoint never catches up with the end of the log: SQLite
// starts the log over only when a write begins with every frame already moved in, so the log
// grows without bound. Once a pass leaves more than kRestartBytes in the log, the checkpointer
// repeats unlocked passes until only a little was written meanwhile, then moves that remainder
// in while it holds the connection lock, so the next write starts the log from its beginning.
// That hold costs a few milliseconds, not the seconds a full checkpoint can take.
//
// As a hard bound, once a commit leaves the log past kWalTruncateBytes that commit (still
// holding the connection lock, so no write of ours comes between) runs a truncating checkpoint.
// It first waits for a background checkpoint still running (SQLite refuses a second one at
// once, without calling the busy handler). When it still fails, the next commit tries again.
//
// A read handle (reading_db) holds its snapshot for the length of a report: until it ends, no
// checkpoint can bring the log back, so none is forced then. What the log grew meanwhile is
// moved in by unlocked passes, and only the last small remainder under the lock, as above; the
// hard bound of a commit rises to kPinnedTruncateBytes until the log has started over.
class Checkpointer {
public:
    Checkpointer(const std::string& path, ConnSlot& slot, std::shared_ptr<const std::atomic<int>> readers)
        : slot_(slot),
          readers_(std::move(readers)),
          request_conn_(slot.conn),
          page_bytes_(request_conn_.query_int64("PRAGMA page_size")),
          conn_(path, kOpenFlags),
          thread_([this] { run(); }) {
        sqlite3_wal_hook(request_conn_.raw(), &Checkpointer::after_commit, this);
    }
    ~Checkpointer() {
        sqlite3_wal_hook(request_conn_.raw(), nullptr, nullptr);
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

private:
    // Frames in the log and frames moved in, after a passive pass.
    struct Pass {
        int log = 0;
        int moved = 0;
    };
    Pass passive() {
        Pass p;
        std::lock_guard running(checkpoint_mu_);
        if (sqlite3_wal_checkpoint_v2(conn_.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &p.log,
                                      &p.moved) != SQLITE_OK)
            return Pass{};
        return p;
    }
    std::int64_t bytes(int frames) const { return static_cast<std::int64_t>(frames) * page_bytes_; }

    void run() {
        std::unique_lock lk(mu_);
        auto pause = kPassInterval;
        for (;;) {
            cv_.wait_for(lk, pause, [this] { return stop_ || wake_.load(); });
            if (stop_) return;
            pause = kPassInterval;
            wake_ = false;
            try {
                // A connection learns that the file is in WAL mode only by reading it.
                conn_.query_int64("SELECT COUNT(*) FROM sqlite_master");
            } catch (const DbError&) {
                continue;
            }
            Pass p = passive();
            if (bytes(p.log) < kRestartBytes) {
                pinned_ = false;
                continue;
            }
            // A long read pins the frames since its snapshot: neither more passes nor the
            // lock can bring the log back before it ends, so wait for the next round.
            if (readers_->load() > 0) {
                pinned_ = true;
                continue;
            }
            if (bytes(p.log - p.moved) > kLockedRemainderBytes &&
                (bytes(p.log) < kForceRestartBytes || pinned_)) {
                pause = std::chrono::milliseconds(0);  // another unlocked pass first
                continue;
            }
            std::unique_lock<FairMutex> held(slot_.mutex);
            passive();
        }
    }
    // Runs on the committing thread, which holds the connection lock.
    static int after_commit(void* self, sqlite3* db, const char* schema, int frames) {
        auto* c = static_cast<Checkpointer*>(self);
        if (c->readers_->load() > 0) {
            // A long read (a report, the export) holds its snapshot: the log cannot start over
            // until it ends, and waiting here would hold every terminal for it.
            if (c->bytes(frames) >= kRestartBytes) c->pinned_ = true;
            return SQLITE_OK;
        }
        if (c->bytes(frames) >= kRestartBytes && !c->wake_.exchange(true)) c->cv_.notify_one();
        if (c->bytes(frames) < kWalTruncateBytes) return SQLITE_OK;
        if (c->pinned_ && c->bytes(frames) < kPinnedTruncateBytes) return SQLITE_OK;
        std::lock_guard running(c->checkpoint_mu_);
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        return SQLITE_OK;
    }

    ConnSlot& slot_;
    const std::shared_ptr<const std::atomic<int>> readers_;  // read handles open now (reading_db)
    Connection& request_conn_;
    const std::int64_t page_bytes_;
    Connection conn_;
    std::mutex mu_;
    std::mutex checkpoint_mu_;  // held by whichever checkpoint runs
    std::condition_variable cv_;
    bool stop_ = false;
    // Set by a commit that leaves the log past kRestartBytes: the next pass starts at once.
    std::atomic<bool> wake_{false};
    // Set while the log is long because a read handle kept it from starting over.
    std::atomic<bool> pinned_{false};
    std::thread thread_;  // last: starts once everything it uses exists
};

// Read connections: no write, the same waits and memory settings as the request connection.
constexpr int kReadFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr const char* kReadPragmas[] = {
    "PRAGMA busy_timeout = 5000",
    "PRAGMA mmap_size = 67108864",
    "PRAGMA temp_store = MEMORY",
    "PRAGMA cache_size = -16000",
};
// Idle read connections kept for the next reader; more readers at once open more.
constexpr std::size_t kIdleReaders = 4;

}  // namespace

struct ReadPool {
    std::string path;
    std::mutex mutex;
    std::vector<Connection> idle;
    std::atomic<int> active{0};  // read handles not yet dropped

    Connection take() {
        {
            std::lock_guard lk(mutex);
            if (!idle.empty()) {
                Connection c = std::move(idle.back());
                idle.pop_back();
                return c;
            }
        }
        Connection c(path, kReadFlags);
        for (const char* p : kReadPragmas) run_pragma(c, p);
        return c;
    }
    void give_back(Connection c) {
        std::lock_guard lk(mutex);
        if (idle.size() < kIdleReaders) idle.push_back(std::move(c));
    }
};

Db reading_db(const Db& db) {
    if (!db.readers) return db;
    std::shared_ptr<ReadPool> pool = db.readers;
    std::optional<Connection> c;
    try {
        c.emplace(pool->take());
        // One snapshot for the handle's life: every statement through it sees the same state.
        c->exec("BEGIN");
    } catch (const DbError&) {
        // The read still gets its answer, from the request connection under its lock.
        return db;
    }
    Db r = db_on_connection(std::move(*c));
    ++pool->active;
    ConnSlot* slot = r.conn.get();
    // The slot goes back to the pool instead of closing: the read ends, the connection stays.
    std::shared_ptr<ConnSlot> owned(std::move(r.conn));
    r.conn = std::shared_ptr<ConnSlot>(slot, [owned = std::move(owned), pool](ConnSlot* s) mutable {
        try {
            if (s->conn.in_transaction()) s->conn.exec("ROLLBACK");
            pool->give_back(std::move(s->conn));
        } catch (const DbError&) {
            // A connection that cannot end its read is closed with the slot.
        }
        owned.reset();
        --pool->active;
    });
    return r;
}

ConnLock lock_conn(const Db& db) {
    // std::mutex carries no poisoned state: a holder that throws releases the lock during
    // unwinding, and the connection stays usable, so there is nothing fatal to detect here.
    std::unique_lock<FairMutex> lk(db.conn->mutex);
    return ConnLock{std::move(lk), &db.conn->conn};
}

Db db_on_connection(Connection conn) {
    Db db;
    db.conn = std::make_shared<ConnSlot>(std::move(conn));
    db.settings_cache = std::make_shared<CacheSlot>();
    db.menu_cache = std::make_shared<CacheSlot>();
    db.staff_cache = std::make_shared<CacheSlot>();
    db.printer_cache = std::make_shared<CacheSlot>();
    return db;
}

Db open_database(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        throw DbError(DbErrorKind::bad_path, "Invalid database path: contains a NUL character");
    }
    if (!util::valid_utf8(path)) {
        throw DbError(DbErrorKind::bad_path, "Invalid database path: not valid UTF-8");
    }
    const bool in_memory = std::string_view(path) == kMemoryPath;

    // Any throw below drops what was built so far, which closes the connection.
    Connection conn(path, kOpenFlags);
    if (!in_memory) {
        for (const char* p : kFilePragmas) run_pragma(conn, p);
    }
    for (const char* p : kCommonPragmas) run_pragma(conn, p);

    Db db = db_on_connection(std::move(conn));
    migrate_schema(db);
    seed_defaults(db);
    if (!in_memory) {
        run_pragma(db.conn->conn, "PRAGMA wal_autocheckpoint = 0");
        db.readers = std::make_shared<ReadPool>();
        db.readers->path = path;
        db.conn->companion = std::make_shared<Checkpointer>(
            path, *db.conn, std::shared_ptr<const std::atomic<int>>(db.readers, &db.readers->active));
    }
    return db;
}

void invalidate_settings_cache(const Db& db) { cache_clear(*db.settings_cache); }

void invalidate_menu_cache(const Db& db) { cache_clear(*db.menu_cache); }

void invalidate_staff_cache(const Db& db) { cache_clear(*db.staff_cache); }

void invalidate_printer_cache(const Db& db) { cache_clear(*db.printer_cache); }

void invalidate_all_caches(const Db& db) {
    invalidate_settings_cache(db);
    invalidate_menu_cache(db);
    invalidate_staff_cache(db);
    invalidate_printer_cache(db);
}

}  // namespace korvel::db
