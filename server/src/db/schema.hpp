#pragma once
// The business database schema: 24 tables, 22 indexes and the 9 triggers of the daily figures,
// created in a new database and brought up to date in one written by an earlier version. The schema only grows: tables are created
// when missing, columns added when missing, and one old table rebuilt with all its rows kept.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

namespace korvel::db {

// Creates and migrates the whole schema. Takes the connection lock once and holds it from the
// first step to the last. Safe to run on every open; throws the DbError of the first step that
// failed (the cloud-event and marketplace-order unique indexes are skipped when existing rows
// break them). Called by open_database before the Db is handed out.
void migrate_schema(const Db& db);

// Column names of a table in declaration order (PRAGMA table_info); an unreadable row is
// skipped. Empty for a table that does not exist. Runs on the already locked connection.
std::vector<std::string> map_column_names(Connection& c, std::string_view table);

// True when names holds column exactly (byte for byte, case included).
bool has_column(const std::vector<std::string>& names, std::string_view column);

// Row counts used by the first-run rule; run on the already locked connection.
std::int64_t count_orders(Connection& c);
std::int64_t count_menu_items(Connection& c);

}  // namespace korvel::db
