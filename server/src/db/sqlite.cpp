#include "db/sqlite.hpp"

#include "db/config_marks.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "util/text.hpp"

namespace korvel::db {

namespace {

// SQL function search_fold(text): util::search_fold of its argument; NULL stays NULL. The
// customer search folds both sides with it, as the terminal folds its own lists.
void search_fold_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const unsigned char* text = sqlite3_value_text(argv[0]);
    if (!text) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string folded = util::search_fold(
        std::string_view(reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
    sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// How many prepared statements a connection keeps for reuse. Preparing is the largest cost of
// a short request under the connection lock; the hot statements of the terminal's requests
// (items, details, payment, transactions, the gate's lookups) are a few dozen texts, and the
// bound keeps them all.
constexpr std::size_t kStatementCacheCapacity = 64;

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

bool only_blank(const char* p) {
    if (!p) return true;
    for (; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') return false;
    }
    return true;
}

}  // namespace

DbError engine_error(sqlite3* db, int rc) {
    // The engine's message names the actual cause ("no such column: x", "file is not a
    // database"); sqlite3_errstr is the fallback when the connection has no message.
    std::string msg;
    if (db && sqlite3_errcode(db) != SQLITE_OK) msg = sqlite3_errmsg(db);
    if (msg.empty() || msg == "not an error") msg = sqlite3_errstr(rc);
    return DbError(DbErrorKind::engine, std::move(msg), rc);
}

// ---------------------------------------------------------------------------------------------
// Statement

Statement::Statement(sqlite3* db, sqlite3_stmt* s, Connection* cache_owner, StatementGate* gate)
    : db_(db), stmt_(s), cache_owner_(cache_owner), gate_(gate) {}

Statement::Statement(Statement&& o) noexcept
    : db_(o.db_), stmt_(o.stmt_), cache_owner_(o.cache_owner_), gate_(o.gate_), in_gate_(o.in_gate_) {
    o.db_ = nullptr;
    o.stmt_ = nullptr;
    o.cache_owner_ = nullptr;
    o.gate_ = nullptr;
    o.in_gate_ = false;
}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        release();
        db_ = o.db_;
        stmt_ = o.stmt_;
        cache_owner_ = o.cache_owner_;
        gate_ = o.gate_;
        in_gate_ = o.in_gate_;
        o.db_ = nullptr;
        o.stmt_ = nullptr;
        o.cache_owner_ = nullptr;
        o.gate_ = nullptr;
        o.in_gate_ = false;
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::leave_gate() noexcept {
    if (!in_gate_) return;
    in_gate_ = false;
    gate_->leave();
}

void Statement::release() noexcept {
    if (!stmt_) return;
    if (cache_owner_) {
        cache_owner_->return_to_cache(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    leave_gate();
    stmt_ = nullptr;
    db_ = nullptr;
    cache_owner_ = nullptr;
    gate_ = nullptr;
}

void Statement::check_param_count(int n) const {
    int want = sqlite3_bind_parameter_count(stmt_);
    if (n != want) {
        throw DbError(DbErrorKind::param_count,
                      "Wrong number of parameters passed to query. Got " + std::to_string(n) +
                          ", needed " + std::to_string(want));
    }
}

namespace {
void check_bind(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) throw engine_error(db, rc);
}
}  // namespace

Statement& Statement::bind(int pos, std::int64_t v) {
    check_bind(db_, sqlite3_bind_int64(stmt_, pos, v));
    return *this;
}

Statement& Statement::bind(int pos, double v) {
    check_bind(db_, sqlite3_bind_double(stmt_, pos, v));
    return *this;
}

Statement& Statement::bind(int pos, std::string_view v) {
    // SQLITE_TRANSIENT: the caller's buffer may go away before the statement runs.
    check_bind(db_, sqlite3_bind_text64(stmt_, pos, v.data(), v.size(), SQLITE_TRANSIENT,
                                        SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int pos, std::nullptr_t) {
    check_bind(db_, sqlite3_bind_null(stmt_, pos));
    return *this;
}

Statement& Statement::bind_blob(int pos, const void* data, std::size_t len) {
    check_bind(db_, sqlite3_bind_blob64(stmt_, pos, data, len, SQLITE_TRANSIENT));
    return *this;
}

bool Statement::step() {
    if (gate_ && !in_gate_) {
        gate_->enter();
        in_gate_ = true;
    }
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
        leave_gate();
        return false;
    }
    DbError err = engine_error(db_, rc);
    // Leave the statement reusable (a cached one is handed out again).
    sqlite3_reset(stmt_);
    leave_gate();
    throw err;
}

Statement& Statement::first_row() {
    if (!step()) throw DbError(DbErrorKind::no_row, "Query returned no rows");
    return *this;
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    leave_gate();
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

void Statement::check_type(int col, int want, const char* /*want_name*/) const {
    int have = sqlite3_column_type(stmt_, col);
    if (have == want) return;
    const char* name = sqlite3_column_name(stmt_, col);
    throw DbError(DbErrorKind::column_type,
                  std::string("Invalid column type ") + storage_class_name(have) +
                      " at index: " + std::to_string(col) + ", name: " + (name ? name : ""));
}

std::int64_t Statement::int64(int col) const {
    check_type(col, SQLITE_INTEGER, "Integer");
    return sqlite3_column_int64(stmt_, col);
}

double Statement::real(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_INTEGER) {
        return static_cast<double>(sqlite3_column_int64(stmt_, col));
    }
    check_type(col, SQLITE_FLOAT, "Real");
    return sqlite3_column_double(stmt_, col);
}

std::string Statement::text(int col) const {
    check_type(col, SQLITE_TEXT, "Text");
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string();
}

std::optional<std::int64_t> Statement::optional_int64(int col) const {
    if (is_null(col)) return std::nullopt;
    return int64(col);
}

std::optional<std::string> Statement::optional_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return text(col);
}

std::optional<double> Statement::optional_real(int col) const {
    if (is_null(col)) return std::nullopt;
    return real(col);
}

std::vector<unsigned char> Statement::blob(int col) const {
    check_type(col, SQLITE_BLOB, "Blob");
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::vector<unsigned char>(p, p + n) : std::vector<unsigned char>();
}

// ---------------------------------------------------------------------------------------------
// Connection

Connection::Connection(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        DbError err = engine_error(db, rc);
        sqlite3_close_v2(db);  // a failed open may still hand back a handle
        throw err;
    }
    // Report the precise result code (SQLITE_CONSTRAINT_UNIQUE, ...) rather than the class.
    sqlite3_extended_result_codes(db, 1);
    // Triggers and views of a file cannot call functions with side effects: a restored or
    // uploaded database may carry schema objects that nobody here wrote.
    rc = sqlite3_exec(db, "PRAGMA trusted_schema = OFF", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        DbError err = engine_error(db, rc);
        sqlite3_close_v2(db);
        throw err;
    }
    rc = sqlite3_create_function_v2(db, "search_fold", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    search_fold_sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = register_config_marks_function(db);
    if (rc != SQLITE_OK) {
        DbError err = engine_error(db, rc);
        sqlite3_close_v2(db);
        throw err;
    }
    db_ = db;
}

Connection::Connection(Connection&& o) noexcept
    : db_(o.db_), cache_(std::move(o.cache_)), gate_(std::move(o.gate_)) {
    o.db_ = nullptr;
    o.cache_.clear();
}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        for (auto& e : cache_) sqlite3_finalize(e.stmt);
        cache_.clear();
        if (db_) sqlite3_close_v2(db_);
        db_ = o.db_;
        cache_ = std::move(o.cache_);
        gate_ = std::move(o.gate_);
        o.db_ = nullptr;
        o.cache_.clear();
    }
    return *this;
}

Connection::~Connection() {
    for (auto& e : cache_) sqlite3_finalize(e.stmt);
    cache_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

Statement Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) throw engine_error(db_, rc);
    Statement st(db_, stmt, nullptr, gate_.get());
    // A second statement in the same text would silently never run; refuse it instead.
    const char* end = sql.data() + sql.size();
    if (tail && tail < end && !only_blank(std::string(tail, end).c_str())) {
        throw DbError(DbErrorKind::engine, "Multiple statements provided", SQLITE_MISUSE);
    }
    if (!stmt) throw DbError(DbErrorKind::engine, "Empty statement", SQLITE_MISUSE);
    return st;
}

Statement Connection::prepare_cached(std::string_view sql) {
    // A cached statement is taken out while in use, so two live statements never share one
    // engine statement; it comes back when the Statement is dropped. The most recently used
    // statements sit at the back.
    for (auto it = cache_.rbegin(); it != cache_.rend(); ++it) {
        if (it->sql == sql) {
            sqlite3_stmt* stmt = it->stmt;
            cache_.erase(std::next(it).base());
            return Statement(db_, stmt, this, gate_.get());
        }
    }
    Statement st = prepare(sql);
    // The cache is keyed by the engine's copy of the text; a text it does not keep as given
    // (blanks after a closing semicolon) would never be found again, so it is not kept.
    const char* kept = sqlite3_sql(st.raw());
    if (kept && std::string_view(kept) == sql) st.cache_owner_ = this;
    return st;
}

void Connection::return_to_cache(sqlite3_stmt* stmt) noexcept {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    try {
        const char* text = sqlite3_sql(stmt);
        // Most recently used last; the oldest entry goes when the cache is full.
        cache_.push_back(CacheEntry{text ? text : "", stmt});
        if (cache_.size() > kStatementCacheCapacity) {
            sqlite3_finalize(cache_.front().stmt);
            cache_.erase(cache_.begin());
        }
    } catch (...) {
        sqlite3_finalize(stmt);
    }
}

void Connection::exec(std::string_view sql) {
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw DbError(DbErrorKind::engine, std::move(msg), rc);
    }
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---------------------------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Connection& c) : conn_(c) { conn_.prepare_cached("BEGIN IMMEDIATE").run(); }

Transaction::~Transaction() {
    if (done_) return;
    // A failed statement may already have ended the transaction on its own.
    if (conn_.in_transaction()) {
        sqlite3_exec(conn_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    conn_.prepare_cached("COMMIT").run();
    done_ = true;
}

}  // namespace korvel::db
