#pragma once
// A read handle that keeps one snapshot for its whole life.

#include "db/db.hpp"

namespace korvel::db {

// As reading_db, but every statement through the handle sees the state of its first one (the
// backup's files agree with each other). Until the last copy is dropped the write-ahead log
// cannot start over: keep it for one request.
Db reading_db_snapshot(const Db& db);

}  // namespace korvel::db
