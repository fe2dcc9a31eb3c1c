#pragma once
// A fresh, migrated and seeded in-memory business database, and raw SQL helpers for building
// fixtures the public functions cannot make (broken rows, foreign clocks, missing rows).

#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include "db/db.hpp"

namespace korvel::testdb {

inline db::Db fresh_db() { return db::open_database(":memory:"); }

inline void exec(const db::Db& d, std::string_view sql) {
    auto conn = db::lock_conn(d);
    conn->exec(sql);
}

inline std::int64_t scalar_int(const db::Db& d, std::string_view sql) {
    auto conn = db::lock_conn(d);
    auto st = conn->prepare(sql);
    st.step();
    return st.int64(0);
}

inline std::string scalar_text(const db::Db& d, std::string_view sql) {
    auto conn = db::lock_conn(d);
    auto st = conn->prepare(sql);
    st.step();
    return st.text(0);
}

inline bool is_uuid_v4(const std::string& s) {
    static const std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(s, re);
}

}  // namespace korvel::testdb
