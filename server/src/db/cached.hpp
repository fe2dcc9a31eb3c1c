#pragma once
// Writes of the hot request paths (order lines, details, payment, outbox) through the
// connection's statement cache: preparing is the largest part of their time under the
// connection lock. Call with the connection lock held.

#include <string_view>

#include "db/sqlite.hpp"

namespace korvel::db {

// Connection::execute through the statement cache; returns sqlite3_changes().
template <class... A>
int execute_cached(Connection& conn, std::string_view sql, const A&... args) {
    Statement st = conn.prepare_cached(sql);
    st.bind_all(args...);
    st.run();
    return conn.changes();
}

}  // namespace korvel::db
