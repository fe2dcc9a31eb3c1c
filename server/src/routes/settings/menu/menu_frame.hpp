#pragma once
// Statements of a menu change: run under one hold of the connection lock, without a
// transaction; the first failing statement ends the change (what ran before stays) and is
// dropped. The menu cache is cleared only when all succeeded, while the lock is still held
// (connection lock first, then the cache's write lock).

#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "db/reference.hpp"

namespace korvel::routes::settings {

template <class F>
bool menu_statements(const db::Db& db, F&& work) {
    try {
        auto conn = db::lock_conn(db);
        work(*conn);
        db::invalidate_menu_cache(db);
        return true;
    } catch (const db::DbError&) {
        return false;
    }
}

// The station after `current` in id order (names compared ignoring ASCII case), the first one
// after the last and for a name not in the list; with no stations, "Kitchen" gives "Bar" and
// anything else "Kitchen".
std::string next_station(const std::vector<db::KitchenStation>& stations, std::string_view current);

}  // namespace korvel::routes::settings
