#pragma once
// A small RAII layer over the SQLite C API: one connection, prepared statements with positional
// binding, strictly typed column reads, and transactions that roll back unless committed.
// Nothing here is thread-safe on its own: every use of a Connection happens under the owning
// Db's connection lock (see db.hpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace korvel::db {

enum class DbErrorKind {
    engine,       // SQLite failed: result code and the engine's message
    no_row,       // a single-row read found nothing: "Query returned no rows"
    param_count,  // a statement got a different number of values than it has parameters
    column_type,  // a column value cannot be read as the type asked for ("Invalid column type ...")
    bad_path,     // open_database got a path that is not valid UTF-8 or holds a NUL
};

// The error of every database operation. what() is the display text that handlers send as
// the plain body of their 500 answers.
struct DbError : std::runtime_error {
    DbErrorKind kind;
    int code;  // SQLite result code for engine failures, 0 otherwise
    DbError(DbErrorKind k, std::string text, int c = 0)
        : std::runtime_error(std::move(text)), kind(k), code(c) {}
    bool is_no_row() const { return kind == DbErrorKind::no_row; }
};

class Connection;

// Told when a statement of a connection starts to read and when it is done, which is also the
// life of its snapshot of the database when no transaction is open: the read connections'
// gate (db.cpp), where the checkpointer holds new reads back for a moment so that the
// write-ahead log can start over.
class StatementGate {
public:
    virtual ~StatementGate() = default;
    virtual void enter() = 0;
    virtual void leave() noexcept = 0;
};

// A prepared statement. Bind with 1-based positions (?1, ?2, ...), then step through rows.
// Column reads are strict: asking for an integer from a TEXT value throws
// DbError{column_type}; NULL is only accepted by the optional_* readers.
class Statement {
public:
    Statement() = default;
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bind(int pos, std::int64_t v);
    Statement& bind(int pos, int v) { return bind(pos, static_cast<std::int64_t>(v)); }
    Statement& bind(int pos, bool v) { return bind(pos, static_cast<std::int64_t>(v ? 1 : 0)); }
    Statement& bind(int pos, double v);
    Statement& bind(int pos, std::string_view v);
    Statement& bind(int pos, const char* v) { return bind(pos, std::string_view(v)); }
    Statement& bind(int pos, const std::string& v) { return bind(pos, std::string_view(v)); }
    Statement& bind(int pos, std::nullptr_t);
    template <class T>
    Statement& bind(int pos, const std::optional<T>& v) {
        return v ? bind(pos, *v) : bind(pos, nullptr);
    }
    Statement& bind_blob(int pos, const void* data, std::size_t len);

    // Binds all values to ?1..?N in order; throws DbError{param_count} when N differs from the
    // statement's parameter count.
    template <class... A>
    Statement& bind_all(const A&... args) {
        check_param_count(static_cast<int>(sizeof...(A)));
        int i = 0;
        (bind(++i, args), ...);
        return *this;
    }

    // Advances to the next row; false when the statement is done. Throws DbError on failure.
    bool step();
    // Advances to the first row of a single-row read; throws DbError{no_row} ("Query returned
    // no rows") when there is none. Further rows are left unread.
    Statement& first_row();
    // Runs a statement that returns no rows (or ignores them) to completion.
    void run();
    void reset();

    int column_count() const;
    bool is_null(int col) const;
    std::int64_t int64(int col) const;
    double real(int col) const;  // accepts INTEGER too, as SQLite's own REAL affinity does
    std::string text(int col) const;
    std::optional<std::int64_t> optional_int64(int col) const;
    std::optional<std::string> optional_text(int col) const;
    std::optional<double> optional_real(int col) const;
    std::vector<unsigned char> blob(int col) const;
    bool flag(int col) const { return int64(col) != 0; }

    sqlite3_stmt* raw() const { return stmt_; }

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* s, Connection* cache_owner, StatementGate* gate);
    void check_param_count(int n) const;
    void leave_gate() noexcept;
    void check_type(int col, int want, const char* want_name) const;
    void release() noexcept;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    // Set for statements taken from the connection's cache: they are reset and handed back to
    // it instead of being finalised.
    Connection* cache_owner_ = nullptr;
    // The connection's gate, passed from the first step until the statement is done or reset.
    StatementGate* gate_ = nullptr;
    bool in_gate_ = false;
};

// One SQLite connection. Closes on destruction.
class Connection {
public:
    // Opens with the given sqlite3_open_v2 flags; throws DbError.
    Connection(const std::string& path, int flags);
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Prepares a statement for one use.
    Statement prepare(std::string_view sql);
    // Prepares through the connection's statement cache: the statement is kept after use and
    // handed out again for the same SQL text. Only for the few hot queries that need it.
    Statement prepare_cached(std::string_view sql);
    // Runs one or more statements without parameters (pragmas, DDL).
    void exec(std::string_view sql);
    // Runs one statement with the given values bound to ?1..?N; returns sqlite3_changes().
    template <class... A>
    int execute(std::string_view sql, const A&... args) {
        Statement st = prepare(sql);
        st.bind_all(args...);
        st.run();
        return changes();
    }
    // Single-value reads of the first row's first column (counts, one id, one name); throw
    // DbError{no_row} when the query returns nothing.
    template <class... A>
    std::int64_t query_int64(std::string_view sql, const A&... args) {
        Statement st = prepare(sql);
        st.bind_all(args...);
        return st.first_row().int64(0);
    }
    template <class... A>
    std::string query_text(std::string_view sql, const A&... args) {
        Statement st = prepare(sql);
        st.bind_all(args...);
        return st.first_row().text(0);
    }
    std::int64_t last_insert_rowid() const;
    int changes() const;
    bool in_transaction() const;
    sqlite3* raw() const { return db_; }
    // Statements prepared from now on pass through `gate` while they read; nullptr for none.
    void set_gate(std::shared_ptr<StatementGate> gate) { gate_ = std::move(gate); }

private:
    friend class Statement;
    void return_to_cache(sqlite3_stmt* stmt) noexcept;
    sqlite3* db_ = nullptr;
    struct CacheEntry {
        std::string sql;
        sqlite3_stmt* stmt;
    };
    std::vector<CacheEntry> cache_;
    std::shared_ptr<StatementGate> gate_;
};

// BEGIN IMMEDIATE on construction; rolls back on destruction unless commit() ran. Use it where
// several writes must land together or not at all.
class Transaction {
public:
    explicit Transaction(Connection& c);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    Connection& conn_;
    bool done_ = false;
};

// Builds the DbError for the connection's last failure with the given result code.
DbError engine_error(sqlite3* db, int rc);

}  // namespace korvel::db
