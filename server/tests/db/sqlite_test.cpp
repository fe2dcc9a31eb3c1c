// The RAII layer over SQLite: strict reads, parameter checks, cached statements, transactions.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "db/db.hpp"
#include "db/sqlite.hpp"

namespace korvel::db {
namespace {

// Column v has no declared type, so SQLite stores each value exactly as inserted: the integer 42,
// the text '42', NULL and the real 1.5. With a typed column the text '42' could be turned into a
// number, and the strict reads below would have nothing to reject.
Connection memory() {
    Connection c(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    c.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v, name TEXT UNIQUE)");
    c.exec("INSERT INTO t (id, v, name) VALUES (1, 42, 'a'), (2, '42', 'b'), (3, NULL, 'c'), "
           "(4, 1.5, 'd')");
    return c;
}

// Runs f and returns a copy of the DbError it throws, so kind, code and text can be checked
// afterwards. If f returns normally, the logic_error leaves the test body and gtest reports the
// test as failed; other exception types pass straight through.
DbError error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const DbError& e) {
        return e;
    }
    throw std::logic_error("no DbError");
}

TEST(Sqlite, ColumnReadsAreStrict) {
    Connection c = memory();
    auto read = [&](int id, auto get) {
        Statement st = c.prepare("SELECT v FROM t WHERE id = ?1");
        st.bind_all(id);
        st.first_row();
        return get(st);
    };
    EXPECT_EQ(read(1, [](Statement& s) { return s.int64(0); }), 42);
    EXPECT_EQ(read(2, [](Statement& s) { return s.text(0); }), "42");
    // An integer may widen to a real, 42 to 42.0, but the reverse is refused: row 4 holds 1.5 and
    // its int64 read is one of the error cases below.
    EXPECT_EQ(read(1, [](Statement& s) { return s.real(0); }), 42.0);
    // The optional readers accept NULL in addition to their own type. A wrong type still throws,
    // as the last error case shows.
    EXPECT_EQ(read(3, [](Statement& s) { return s.optional_int64(0); }), std::nullopt);
    EXPECT_EQ(read(3, [](Statement& s) { return s.optional_text(0); }), std::nullopt);

    struct Case {
        int id;
        std::function<void(Statement&)> get;
        const char* text;
    };
    const Case cases[] = {
        {2, [](Statement& s) { s.int64(0); }, "Invalid column type Text at index: 0, name: v"},
        {1, [](Statement& s) { s.text(0); }, "Invalid column type Integer at index: 0, name: v"},
        {3, [](Statement& s) { s.int64(0); }, "Invalid column type Null at index: 0, name: v"},
        {3, [](Statement& s) { s.text(0); }, "Invalid column type Null at index: 0, name: v"},
        {4, [](Statement& s) { s.int64(0); }, "Invalid column type Real at index: 0, name: v"},
        {2, [](Statement& s) { s.optional_int64(0); }, "Invalid column type Text at index: 0, name: v"},
    };
    for (const auto& k : cases) {
        DbError e = error_of([&] { read(k.id, [&](Statement& s) { k.get(s); return 0; }); });
        EXPECT_EQ(e.kind, DbErrorKind::column_type);
        EXPECT_STREQ(e.what(), k.text);
    }
}

TEST(Sqlite, ErrorsOfStatements) {
    Connection c = memory();
    DbError none = error_of([&] { c.query_int64("SELECT id FROM t WHERE id = ?1", 99); });
    EXPECT_TRUE(none.is_no_row());
    EXPECT_STREQ(none.what(), "Query returned no rows");

    // The text uses ?1 and ?2 but one value is passed, so the count is refused before the UPDATE
    // can run with ?2 left as NULL.
    DbError params = error_of([&] { c.execute("UPDATE t SET v = ?1 WHERE id = ?2", 5); });
    EXPECT_EQ(params.kind, DbErrorKind::param_count);
    EXPECT_STREQ(params.what(), "Wrong number of parameters passed to query. Got 1, needed 2");

    DbError unique = error_of([&] { c.execute("INSERT INTO t (name) VALUES (?1)", "a"); });
    EXPECT_EQ(unique.kind, DbErrorKind::engine);
    // This is the extended result code, which tells a UNIQUE clash apart from other constraint
    // failures; the plain SQLITE_CONSTRAINT would not.
    EXPECT_EQ(unique.code, SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_STREQ(unique.what(), "UNIQUE constraint failed: t.name");

    DbError column = error_of([&] { c.prepare("SELECT nope FROM t"); });
    EXPECT_EQ(column.kind, DbErrorKind::engine);
    EXPECT_STREQ(column.what(), "no such column: nope");

    // A second statement in one text would silently never run.
    EXPECT_THROW(c.prepare("DELETE FROM t; DELETE FROM t"), DbError);
    // All four rows are still there, so the first DELETE of the refused text did not run either.
    // Blanks after the final semicolon, as in the next check, do not count as a second statement.
    EXPECT_EQ(c.query_int64("SELECT COUNT(*) FROM t"), 4);
    EXPECT_NO_THROW(c.prepare("SELECT 1;  \n"));
}

TEST(Sqlite, CachedStatementsAreReusedButNeverShared) {
    Connection c = memory();
    const char* sql = "SELECT name FROM t WHERE id >= ?1 ORDER BY id";
    sqlite3_stmt* first;
    sqlite3_stmt* second;
    {
        Statement a = c.prepare_cached(sql);
        a.bind_all(1);
        ASSERT_TRUE(a.step());
        first = a.raw();
        // In use: the same text gets another engine statement, and both read on their own.
        Statement b = c.prepare_cached(sql);
        second = b.raw();
        EXPECT_NE(second, first);
        b.bind_all(3);
        ASSERT_TRUE(b.step());
        EXPECT_EQ(b.text(0), "c");
        // Statement a stood on id 1 while b was bound to 3 and stepped. It now moves on to id 2,
        // which shows that neither binding nor position leaked between the two.
        ASSERT_TRUE(a.step());
        EXPECT_EQ(a.text(0), "b");
    }
    // Handed back reset and unbound: without a value ?1 is NULL and matches nothing.
    Statement again = c.prepare_cached(sql);
    // Which of the two handles comes back is left open; the test needs one of them to be reused
    // rather than a new one prepared.
    EXPECT_TRUE(again.raw() == first || again.raw() == second);
    EXPECT_FALSE(again.step());
    // SQLite refuses new bindings on a statement that has been stepped and not yet reset, so the
    // reset must come before bind_all.
    again.reset();
    again.bind_all(4);
    ASSERT_TRUE(again.step());
    EXPECT_EQ(again.text(0), "d");
}

TEST(Sqlite, TriggersOfAFileCannotCallFunctionsWithSideEffects) {
    // Every connection distrusts its schema: a trigger that came with a restored file may only
    // use functions that are marked harmless.
    Connection c = memory();
    EXPECT_EQ(c.query_int64("PRAGMA trusted_schema"), 0);
    int calls = 0;
    // The flags hold the text encoding and no SQLITE_INNOCUOUS, which is what makes the function
    // forbidden inside a trigger here. The counter is passed as user data, so it records real
    // calls.
    sqlite3_create_function(
        c.raw(), "side_effect", 0, SQLITE_UTF8, &calls,
        [](sqlite3_context* ctx, int, sqlite3_value**) {
            ++*static_cast<int*>(sqlite3_user_data(ctx));
            sqlite3_result_int(ctx, 1);
        },
        nullptr, nullptr);
    // Creating the trigger succeeds. The refusal comes later, when an INSERT into t has to use the
    // trigger's body.
    c.exec("CREATE TABLE seen (x); CREATE TRIGGER t_added AFTER INSERT ON t "
           "BEGIN INSERT INTO seen VALUES (side_effect()); END;");
    DbError e = error_of([&] { c.exec("INSERT INTO t (id, v, name) VALUES (9, 1, 'z')"); });
    EXPECT_NE(std::string(e.what()).find("unsafe use of side_effect"), std::string::npos) << e.what();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(c.query_int64("SELECT side_effect()"), 1);  // a statement of our own may
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
    Connection c = memory();
    try {
        // The failed insert unwinds out of this block and destroys t before commit is reached, so
        // the rollback is done by the time in_transaction is asked.
        Transaction t(c);
        c.execute("DELETE FROM t WHERE id = ?1", 1);
        c.execute("INSERT INTO t (name) VALUES (?1)", "a");
        c.execute("INSERT INTO t (name) VALUES (?1)", "b");  // fails: the name is taken
        t.commit();
    } catch (const DbError&) {
    }
    EXPECT_FALSE(c.in_transaction());
    // The row count alone would prove nothing: one delete and one successful insert also leave
    // four rows. Only the original row has id 1, since the new 'a' would have got id 5.
    EXPECT_EQ(c.query_int64("SELECT COUNT(*) FROM t WHERE id = 1"), 1);
    EXPECT_EQ(c.query_int64("SELECT COUNT(*) FROM t"), 4);
    {
        Transaction t(c);
        c.execute("DELETE FROM t WHERE id = ?1", 1);
        t.commit();
    }
    EXPECT_EQ(c.query_int64("SELECT COUNT(*) FROM t"), 3);
}

TEST(Sqlite, ThrowingHolderReleasesTheConnectionLock) {
    Db db = open_database(":memory:");
    try {
        // Declared inside the try block, so unwinding destroys lk before the handler runs and
        // before the lock is asked for again.
        ConnLock lk = lock_conn(db);
        lk->exec("SELECT * FROM no_such_table");
    } catch (const DbError&) {
    }
    ConnLock again = lock_conn(db);  // would block forever if the lock had stayed taken
    EXPECT_EQ(again->query_int64("SELECT COUNT(*) FROM tables_rooms"), 9);
}

}  // namespace
}  // namespace korvel::db
