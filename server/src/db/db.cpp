#include "db/db.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <string_view>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "db/read_snapshot.hpp"
#include "db/schema.hpp"
#include "db/seed.hpp"
#include "util/strings.hpp"
#include "util/work_scope.hpp"

namespace korvel::db {

namespace {

// Read-write, create, URI file names, and no engine-side mutex: our own connection lock
// serialises every use of the connection (0x8046).
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

constexpr std::string_view kMemoryPath = ":memory:";

// Connection settings for a file database only, in this order. The busy wait comes first:
// switching to the write-ahead log, or recovering it after a crash, needs a lock that another
// connection to the file may hold for a moment (a second worker opening the same business
// right after a restart), and that is waited for like any write.
constexpr const char* kFilePragmas[] = {
    "PRAGMA busy_timeout = 5000",
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",
    "PRAGMA mmap_size = 67108864",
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

// The write-ahead log starts over (from its beginning) only when a write begins after every
// frame of it was moved into the database file, and no reader still reads the log. Past
// kRestartBytes the checkpointer chases that moment: it moves the log in by passive passes from
// a connection of its own, one after the other (kChasePause apart), until a pass lands in a gap
// between the terminals' writes and the next write starts the log over. That write leaves the
// log file as it is (up to kLogFileKeptBytes): its frames are written over from the start.
constexpr std::int64_t kRestartBytes = 4ll * 1024 * 1024;
constexpr auto kPassInterval = std::chrono::milliseconds(500);
constexpr auto kChasePause = std::chrono::microseconds(500);
// The log file keeps its size when the log starts over (a file cut back to 8 MiB grew again
// block by block). Writing over blocks it already has, a sync of the log writes the frames
// alone; growing it, a sync also waits for the filesystem's journal, and on a disk busy with
// other programs' writes that wait was 100-200 ms: inside the locked pass below, every
// terminal waited for it. Above the log's bounds, so a file past them (a long read held the
// log) is cut back.
constexpr std::int64_t kLogFileKeptBytes = 64ll * 1024 * 1024;
// Writes with no gap at all (terminals adding and paying back to back) never leave such a
// moment. Past kForceRestartBytes, and only once an unlocked pass has left no more than
// kLockedRemainderBytes to move, that remainder is moved in while the checkpointer holds the
// connection lock: a hold of a few milliseconds (two syncs), so that the next write starts the
// log over. Every such hold stalls every terminal, and at a rush the log grows by tens of MiB
// a second: at 16 MiB they came two and a half times as often as here and made the terminals' p99
// three times as long.
constexpr std::int64_t kForceRestartBytes = 40ll * 1024 * 1024;
constexpr std::int64_t kLockedRemainderBytes = 1ll * 1024 * 1024;
constexpr std::int64_t kHardRemainderBytes = 8ll * 1024 * 1024;
// A reader holds the log back for as long as its statement runs, and a manager reading reports
// back to back always has one running: the passes stop at the oldest reader's snapshot, and
// the log cannot start over while a reader is in it, so it grew by hundreds of MiB. Past
// kGateBytes, while readers are reading, the checkpointer closes the read connections' gate:
// new statements wait, those under way finish, the passes reach the log's end and the locked
// pass above moves in the rest (at once, without waiting for kForceRestartBytes). The gate
// opens again as soon as that pass is done; no reader waits longer than kGateWait, and a gate
// that could not empty the log in kGateWait stays open for kGateRest before it closes again.
// It closes early: the statement under way may run a few hundred milliseconds more (the tabs
// view over a year), and at a rush the log grows by tens of MiB meanwhile.
constexpr std::int64_t kGateBytes = 16ll * 1024 * 1024;
constexpr auto kGateWait = std::chrono::milliseconds(250);
constexpr auto kGateRest = std::chrono::milliseconds(250);
// On a starved machine (the checkpointer's passes slower than a writer that never pauses)
// even that moment may never come. Past kHardLogBytes the checkpointer moves in a remainder of
// up to kHardRemainderBytes under the lock, and the commit that crossed it moves the log in
// itself, on its own connection under the lock it holds: that write waits, and the log stays
// bounded instead of growing for as long as the writes go on. Below kLastLogBytes it does so
// only when the checkpointer is not in a pass of its own.
constexpr std::int64_t kHardLogBytes = 56ll * 1024 * 1024;
constexpr std::int64_t kHardRetryBytes = 4ll * 1024 * 1024;
constexpr std::int64_t kLastLogBytes = 58ll * 1024 * 1024;
// A disk busy with other programs' writes makes every pass slow (a sync waits its turn behind
// theirs), and the log then grows past kForceRestartBytes faster than the passes reach its
// end: the commit's own pass above would make every terminal wait for the checkpointer's pass
// under way and then for its own syncs. From kPaceBytes on, each taker of the connection lock
// first waits outside it, longer as the log grows (kPaceLongest at kHardLogBytes): the writes
// slow down for a moment, each by a few milliseconds, until a pass reaches the end and the log
// starts over.
// A request waits once (util::WorkScope), however long it queued for the lock between its
// takes; a thread outside any request (the cloud sync, the printers) once every kPaceOnce.
// Past kHardLogBytes too: the commit's own pass holds the bound there, and a wait at every take
// of the lock made a request that takes it four times wait 64 ms.
// While readers hold the log back, a pass cannot reach its end before their statements do
// (a whole history's at three years runs half a second beside the terminals, and at a rush
// the log grows by 100 MiB a second; the passes stopped at one reader's snapshot for
// kHeldBackFor say so): from kPaceReadersBytes on the writes slow down, to the longest wait
// by kPaceReadersFullBytes, so the log is still short when the reader lets go and the next
// one's snapshot holds it back, and seldom reaches kHardLogBytes, where a commit moves the
// log in under the lock.
constexpr std::int64_t kPaceBytes = 44ll * 1024 * 1024;
constexpr std::int64_t kPaceReadersBytes = 24ll * 1024 * 1024;
constexpr std::int64_t kPaceReadersFullBytes = 40ll * 1024 * 1024;
constexpr auto kHeldBackFor = std::chrono::milliseconds(20);
constexpr auto kPaceLongest = std::chrono::microseconds(16000);
constexpr auto kPaceOnce = std::chrono::milliseconds(2);
// A frame of the log is written over part of two blocks of its file. A block the system
// dropped from memory since the file last held it (memory grown short, or reclaimed as idle) is
// read back from disk first, by the committing thread under the connection lock: every terminal
// waited for that read, tens of milliseconds on a busy disk. So the checkpointer asks for the
// next kAheadBytes of the file, where the next frames go, to be read back ahead of them (on its
// own thread, without waiting), again once the log has grown by kAheadAgainBytes and at least
// every kAheadEvery (a block dropped meanwhile).
constexpr std::int64_t kAheadBytes = 8ll * 1024 * 1024;
constexpr std::int64_t kAheadAgainBytes = 2ll * 1024 * 1024;
constexpr auto kAheadEvery = std::chrono::milliseconds(100);
constexpr std::int64_t kAheadStepBytes = 128ll * 1024;
// The log file's header, and each frame's header before its page.
constexpr std::int64_t kLogHeaderBytes = 32;
constexpr std::int64_t kFrameHeaderBytes = 24;

using SteadyClock = std::chrono::steady_clock;

}  // namespace

// The read connections' gate (see kGateBytes): counts the statements reading through them, and
// while the checkpointer keeps it closed, holds new ones back (kGateWait at the most).
class ReadGate final : public StatementGate {
public:
    void enter() override {
        std::unique_lock lk(mu_);
        // A thread with a statement of its own still reading (rows read while it runs another)
        // is let through: it would wait for itself.
        if (closed_ && held_here_ == 0) cv_.wait_for(lk, kGateWait, [this] { return !closed_; });
        ++reading_;
        ++held_here_;
    }
    void leave() noexcept override {
        std::lock_guard lk(mu_);
        --reading_;
        --held_here_;
    }
    // Closes the gate when readers are reading (and, unless `now`, it has rested since it last
    // opened); whether it is closed now.
    bool close_if_reading(bool now) {
        std::lock_guard lk(mu_);
        if (!closed_ && reading_ > 0 && (now || SteadyClock::now() - opened_at_ >= kGateRest)) {
            closed_ = true;
            closed_at_ = SteadyClock::now();
        }
        return closed_;
    }
    // Closed, and no statement reads through the read connections any more.
    bool emptied() {
        std::lock_guard lk(mu_);
        return closed_ && reading_ == 0;
    }
    bool closed_too_long() {
        std::lock_guard lk(mu_);
        return closed_ && SteadyClock::now() - closed_at_ >= kGateWait;
    }
    void open() {
        {
            std::lock_guard lk(mu_);
            if (!closed_) return;
            closed_ = false;
            opened_at_ = SteadyClock::now();
        }
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int reading_ = 0;
    bool closed_ = false;
    SteadyClock::time_point closed_at_{}, opened_at_{};
    static thread_local int held_here_;
};

thread_local int ReadGate::held_here_ = 0;

namespace {

// Moves the write-ahead log into the database file from a connection of its own, so that the
// copying and the fsyncs of a checkpoint run beside the requests, never inside a commit. The
// request connection's automatic checkpoints are off; a passive checkpoint waits for no reader
// or writer. Failures are left for the next round. Readers (reading_db) keep a snapshot for one
// statement at a time, and a long log holds their next statements back (ReadGate), so that
// readers back to back cannot keep the log from starting over.
class Checkpointer {
public:
    Checkpointer(const std::string& path, ConnSlot& slot, std::shared_ptr<ReadGate> gate)
        : slot_(slot),
          gate_(std::move(gate)),
          request_conn_(slot.conn),
          page_bytes_(request_conn_.query_int64("PRAGMA page_size")),
          conn_(path, kOpenFlags),
          log_path_(log_file_name(request_conn_)),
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
        if (log_fd_ >= 0) ::close(log_fd_);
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
        std::lock_guard pass(pass_mu_);
        Pass p;
        if (sqlite3_wal_checkpoint_v2(conn_.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &p.log,
                                      &p.moved) != SQLITE_OK)
            return Pass{};
        return p;
    }
    std::int64_t bytes(int frames) const { return static_cast<std::int64_t>(frames) * page_bytes_; }
    // Syncs the log and the database file through this connection's own handles (a handle
    // opened and closed beside SQLite's would drop the process's locks on the file).
    void flush_files() {
        for (int op : {SQLITE_FCNTL_JOURNAL_POINTER, SQLITE_FCNTL_FILE_POINTER}) {
            sqlite3_file* f = nullptr;
            if (sqlite3_file_control(conn_.raw(), "main", op, &f) == SQLITE_OK && f && f->pMethods)
                f->pMethods->xSync(f, SQLITE_SYNC_NORMAL);
        }
    }

    static std::string log_file_name(Connection& c) {
        const char* wal = sqlite3_filename_wal(sqlite3_db_filename(c.raw(), "main"));
        return wal ? wal : "";
    }
    // Where the next frames go after a pass: past the log's last frame, or at the file's start
    // once every frame is in (the next write starts the log over).
    std::int64_t next_write_at(const Pass& p) const {
        if (p.moved == p.log) return 0;
        return kLogHeaderBytes + static_cast<std::int64_t>(p.log) * (page_bytes_ + kFrameHeaderBytes);
    }
    // See kAheadBytes. The file is opened once, read-only, and kept: SQLite holds no lock on it,
    // so this handle's closing (at the end) drops none.
    void read_ahead(const Pass& p) {
#ifdef POSIX_FADV_WILLNEED
        if (p.log <= 0 || log_path_.empty()) return;
        if (log_fd_ < 0) {
            log_fd_ = ::open(log_path_.c_str(), O_RDONLY | O_CLOEXEC);
            if (log_fd_ < 0) return;
        }
        const std::int64_t at = next_write_at(p);
        const auto now = SteadyClock::now();
        if (at >= ahead_from_ && at < ahead_from_ + kAheadAgainBytes && now - ahead_at_ < kAheadEvery) return;
        // In steps: one request reads ahead no more than the disk's read-ahead window.
        for (std::int64_t from = at; from < at + kAheadBytes; from += kAheadStepBytes)
            ::posix_fadvise(log_fd_, static_cast<off_t>(from), static_cast<off_t>(kAheadStepBytes), POSIX_FADV_WILLNEED);
        ahead_from_ = at;
        ahead_at_ = now;
#else
        (void)p;
#endif
    }

    void run() {
        std::unique_lock lk(mu_);
        bool chasing = false;
        for (;;) {
            if (chasing)
                cv_.wait_for(lk, kChasePause, [this] { return stop_; });
            else
                cv_.wait_for(lk, kPassInterval, [this] { return stop_ || wake_.load(); });
            if (stop_) return;
            wake_ = false;
            try {
                // A connection learns that the file is in WAL mode only by reading it.
                conn_.query_int64("SELECT COUNT(*) FROM sqlite_master");
            } catch (const DbError&) {
                continue;
            }
            Pass p = passive();
            read_ahead(p);
            // Every frame is in: the next write starts the log over, and the lock's takers need
            // not wait for it (the rush may be over, with no commit to say so).
            if (p.log > 0 && p.moved == p.log) slot_.log_bytes.store(0, std::memory_order_relaxed);
            // A passive pass stops short of the log's end only at a reader's snapshot. A
            // terminal's short read is passed by the next pass or two; a report's statement
            // keeps the passes at one frame for as long as it runs.
            const auto now = SteadyClock::now();
            const bool short_of_end = bytes(p.log) >= kGateBytes && p.moved < p.log;
            if (!short_of_end || p.moved != held_at_) {
                held_at_ = short_of_end ? p.moved : -1;
                held_since_ = now;
            }
            slot_.readers_hold_log.store(short_of_end && now - held_since_ >= kHeldBackFor,
                                         std::memory_order_relaxed);
            chasing = bytes(p.log) >= kRestartBytes;
            // The gate, past kGateBytes only: below it (the log started over) it opens, and a
            // gate that could not let the log start over in kGateWait opens to rest.
            bool readers_out = false;
            const bool hard = bytes(p.log) >= kHardLogBytes;
            if (bytes(p.log) < kGateBytes || (!hard && gate_->closed_too_long())) {
                gate_->open();
            } else if (gate_->close_if_reading(hard)) {
                readers_out = gate_->emptied();
            }
            // Past kHardLogBytes a larger remainder is moved in under the lock as well, so that
            // a commit seldom has to move the log in itself.
            const std::int64_t remainder = bytes(p.log - p.moved);
            if ((bytes(p.log) >= kForceRestartBytes || readers_out) &&
                (remainder <= kLockedRemainderBytes || (hard && remainder <= kHardRemainderBytes))) {
                // A pass that reaches the log's end syncs the database file, and the passes
                // that chased the restart, never reaching it, left the pages they wrote there
                // unsynced: flushed here, the locked pass below has only the remainder to sync
                // (otherwise that flush, tens of MB, ran while the terminals waited).
                flush_files();
                std::unique_lock<FairMutex> held(slot_.mutex);
                Pass last = passive();
                // Every frame is in: the next write starts the log over, and readers who begin
                // before it read the database file alone, which does not stop it.
                if (last.log > 0 && last.moved == last.log) {
                    gate_->open();
                    slot_.log_bytes.store(0, std::memory_order_relaxed);
                }
                held.unlock();
                read_ahead(last);
            }
        }
    }
    // Runs on the committing thread, which holds the connection lock: it wakes the checkpointer,
    // and only past kHardLogBytes moves the log in itself.
    static int after_commit(void* self, sqlite3* conn, const char*, int frames) {
        auto* c = static_cast<Checkpointer*>(self);
        c->slot_.log_bytes.store(c->bytes(frames), std::memory_order_relaxed);
        if (c->bytes(frames) < kHardLogBytes) c->hard_retry_frames_ = 0;
        // Readers are held back at once here, and once none is left, the next commit tries
        // again without waiting for the log to grow.
        const bool hard = c->bytes(frames) >= kHardLogBytes;
        if (hard && c->gate_->close_if_reading(true) && c->gate_->emptied()) c->hard_retry_frames_ = 0;
        const bool last = c->bytes(frames) >= kLastLogBytes;
        if (hard && (last || frames >= c->hard_retry_frames_)) {
            // While no write of ours can come between. A pass of the checkpointer's under way
            // (two at once: the second is busy) moves the log in without the lock, and its
            // locked pass follows; a commit that waited for it under the lock made every
            // terminal wait for it too (a quarter of a second at a rush). Only past
            // kLastLogBytes does the commit wait for it, and try at every commit. Failures are
            // left for the next round.
            std::unique_lock pass(c->pass_mu_, std::try_to_lock);
            if (!pass.owns_lock() && last) pass.lock();
            if (pass.owns_lock()) {
                int log = 0, moved = 0;
                sqlite3_wal_checkpoint_v2(conn, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &moved);
                // A reader's snapshot stopped the pass short: until the log has grown by
                // kHardRetryBytes more, a pass in every commit would find it still in the way
                // and make each of those writes wait for nothing.
                c->hard_retry_frames_ = moved < log ? frames + static_cast<int>(kHardRetryBytes / c->page_bytes_) : 0;
                return SQLITE_OK;
            }
        }
        if (c->bytes(frames) >= kRestartBytes && !c->wake_.exchange(true)) c->cv_.notify_one();
        return SQLITE_OK;
    }

    ConnSlot& slot_;
    std::shared_ptr<ReadGate> gate_;
    Connection& request_conn_;
    const std::int64_t page_bytes_;
    Connection conn_;
    std::mutex mu_;
    // Held for every pass (taken after the connection lock where both are held).
    std::mutex pass_mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    // Set by a commit that leaves the log past kRestartBytes: the next pass starts at once.
    std::atomic<bool> wake_{false};
    // Where the passes last stopped short of the log's end, and since when (-1: they did not).
    int held_at_ = -1;
    SteadyClock::time_point held_since_{};
    // Past kHardLogBytes, the log size (in frames) at which a commit next moves the log in;
    // only the committing thread, under the connection lock, reads and sets it.
    int hard_retry_frames_ = 0;
    // The log file, and where and when the stretch of it last asked back into memory began
    // (see kAheadBytes); only the checkpointer's thread uses them.
    const std::string log_path_;
    int log_fd_ = -1;
    std::int64_t ahead_from_ = 0;
    SteadyClock::time_point ahead_at_{};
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
    std::shared_ptr<ReadGate> gate = std::make_shared<ReadGate>();
    std::mutex mutex;
    std::vector<Connection> idle;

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
        c.set_gate(gate);
        return c;
    }
    void give_back(Connection c) {
        std::lock_guard lk(mutex);
        if (idle.size() < kIdleReaders) idle.push_back(std::move(c));
    }
};

namespace {

Db reading_handle(const Db& db, bool one_snapshot) {
    if (!db.readers) return db;
    std::shared_ptr<ReadPool> pool = db.readers;
    std::optional<Connection> c;
    try {
        c.emplace(pool->take());
        // One snapshot for the handle's life when asked; otherwise each statement takes its
        // own, and between two of them the handle holds back no checkpoint. A snapshot kept
        // across statements is not held back at the gate: its reads are one whole, and the
        // checkpointer cannot wait it out.
        if (one_snapshot) {
            c->set_gate(nullptr);
            c->exec("BEGIN");
        }
    } catch (const DbError&) {
        // The read still gets its answer, from the request connection under its lock.
        return db;
    }
    Db r = db_on_connection(std::move(*c));
    ConnSlot* slot = r.conn.get();
    // The slot goes back to the pool instead of closing: the read ends, the connection stays.
    std::shared_ptr<ConnSlot> owned(std::move(r.conn));
    r.conn = std::shared_ptr<ConnSlot>(slot, [owned = std::move(owned), pool](ConnSlot* s) mutable {
        try {
            if (s->conn.in_transaction()) s->conn.exec("ROLLBACK");
            s->conn.set_gate(pool->gate);
            pool->give_back(std::move(s->conn));
        } catch (const DbError&) {
            // A connection that cannot end its read is closed with the slot.
        }
        owned.reset();
    });
    return r;
}

}  // namespace

Db reading_db(const Db& db) { return reading_handle(db, false); }

Db reading_db_snapshot(const Db& db) { return reading_handle(db, true); }

namespace {

// How long a taker of the lock waits outside it for a log of `log` bytes (see kPaceBytes).
std::chrono::microseconds write_pace(std::int64_t log, bool readers_hold_log) {
    const std::int64_t from = readers_hold_log ? kPaceReadersBytes : kPaceBytes;
    const std::int64_t full = readers_hold_log ? kPaceReadersFullBytes : kHardLogBytes;
    if (log < from) return std::chrono::microseconds(0);
    const std::int64_t over = std::min(log, full) - from;
    return std::chrono::microseconds(1000 + (kPaceLongest.count() - 1000) * over / (full - from));
}

// The piece of work (util::WorkScope) this thread last waited for, and when that wait ended.
thread_local std::uint64_t paced_work = 0;
thread_local SteadyClock::time_point paced_at{};

bool waited_already() {
    const std::uint64_t work = util::current_work();
    if (work != 0) return work == paced_work;
    return SteadyClock::now() - paced_at < kPaceOnce;
}

}  // namespace

ConnLock lock_conn(const Db& db) {
    const std::int64_t log = db.conn->log_bytes.load(std::memory_order_relaxed);
    if (const auto pace = write_pace(log, db.conn->readers_hold_log.load(std::memory_order_relaxed));
        pace.count() > 0 && !waited_already()) {
        std::this_thread::sleep_for(pace);
        paced_work = util::current_work();
        paced_at = SteadyClock::now();
        db.conn->paced_takes.fetch_add(1, std::memory_order_relaxed);
    }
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
        // The write that starts the log over cuts its file back only past this size.
        run_pragma(db.conn->conn, ("PRAGMA journal_size_limit = " + std::to_string(kLogFileKeptBytes)).c_str());
        db.readers = std::make_shared<ReadPool>();
        db.readers->path = path;
        db.conn->companion = std::make_shared<Checkpointer>(path, *db.conn, db.readers->gate);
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
