#pragma once
// Direct reads and writes of a test's business database beside the requests under test, and
// the bus messages a request sent. Shared by the fixtures of the integration tests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/events.hpp"
#include "db/db.hpp"

namespace korvel::testsupport {

inline void sql_exec(const db::Db& db, const std::string& sql) { db::lock_conn(db)->exec(sql); }

// Runs one statement; returns the last inserted row id.
template <class... A>
std::int64_t sql_insert(const db::Db& db, const std::string& sql, const A&... args) {
    auto c = db::lock_conn(db);
    c->execute(sql, args...);
    return c->last_insert_rowid();
}

// The first column of the first row as an integer; -1 when there is no row.
template <class... A>
std::int64_t sql_value(const db::Db& db, const std::string& sql, const A&... args) {
    auto c = db::lock_conn(db);
    auto st = c->prepare(sql);
    st.bind_all(args...);
    return st.step() ? st.int64(0) : -1;
}

// The first column of the first row as text; "<none>" when there is no row.
template <class... A>
std::string sql_text(const db::Db& db, const std::string& sql, const A&... args) {
    auto c = db::lock_conn(db);
    auto st = c->prepare(sql);
    st.bind_all(args...);
    return st.step() ? st.text(0) : "<none>";
}

// An order's payments as "method:cents" joined by ",", lowest id first ("" when none).
inline std::string order_payments_text(const db::Db& db, std::int64_t order_id) {
    return sql_text(db,
                    "SELECT COALESCE(group_concat(payment_method || ':' || amount_cents, ','), '') "
                    "FROM (SELECT * FROM order_payments WHERE order_id = ?1 ORDER BY id)",
                    order_id);
}

// The messages the subscription has received since the last call.
inline std::vector<std::string> drain_events(app::EventSubscription& bus) {
    std::vector<std::string> out;
    for (auto r = bus.try_recv(); r.status == app::RecvStatus::message; r = bus.try_recv())
        out.push_back(r.message);
    return out;
}

}  // namespace korvel::testsupport

namespace korvel::testsupport {

// The database probes as members of a test fixture whose business database is its member
// `db` (a fixture with a protected `db` names this base a friend).
template <class Fixture>
struct DbProbes {
    void exec(const std::string& sql) { sql_exec(fixture_db(), sql); }
    template <class... A>
    std::int64_t insert(const std::string& sql, const A&... args) {
        return sql_insert(fixture_db(), sql, args...);
    }
    template <class... A>
    std::int64_t value(const std::string& sql, const A&... args) {
        return sql_value(fixture_db(), sql, args...);
    }
    template <class... A>
    std::string text(const std::string& sql, const A&... args) {
        return sql_text(fixture_db(), sql, args...);
    }

private:
    const db::Db& fixture_db() { return static_cast<Fixture&>(*this).db; }
};

}  // namespace korvel::testsupport
