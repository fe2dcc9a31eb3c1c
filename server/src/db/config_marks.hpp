#pragma once
// Durable marks of configuration rows changed here and not yet taken by the cloud. Triggers on
// the tables behind the six configuration sections write a mark in the statement that changes
// a row, so a settings change and its mark are one write: a crash can lose neither without the
// other. A mark names the section and the row as the apply keys it (the name of a menu item,
// payment method, table or staff member; "" for the one row of "general" and "storefront");
// each new mark takes an id above every earlier one, so a push that read the marks up to some
// id clears only those, never a mark of a change made while it was on the network.
//
// While marks wait, no configuration from the cloud is applied (the cloud's copy may predate
// them); the marked sections are pushed first.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

struct sqlite3;

namespace korvel::db {

// Writes on this thread leave no marks while one of these lives: the apply of the cloud's own
// configuration, a sale's stock count, the seeding of a new database. Not a lock: take it
// only around statements that are not a change of the venue's settings.
class ConfigMarksPaused {
public:
    ConfigMarksPaused();
    ~ConfigMarksPaused();
    ConfigMarksPaused(const ConfigMarksPaused&) = delete;
    ConfigMarksPaused& operator=(const ConfigMarksPaused&) = delete;

private:
    bool was_;
};

// Registers the SQL function the triggers call (config_marks_paused()) on a new connection.
// Returns the SQLite result code.
int register_config_marks_function(sqlite3* db);

// The table and its triggers; part of the schema migration. Idempotent.
void create_config_marks_schema(Connection& c);

// The sections with marks, in the order of kConfigSections. Takes the connection lock; an
// unreadable table counts as no marks.
std::vector<std::string> marked_config_sections(const Db& db);
// Whether any mark waits (the caller holds the connection).
bool any_config_marks(Connection& c);

// The marks of one section as a push reads them: the highest mark id and the marked rows.
struct SectionMarks {
    std::int64_t up_to = 0;  // 0: none
    std::set<std::string> rows;
};
SectionMarks read_section_marks(const Db& db, std::string_view section);
// Clears the section's marks up to `up_to` once the cloud took a push that held them; later
// marks stay. A failed write is ignored (the section is pushed again).
void clear_section_marks(const Db& db, std::string_view section, std::int64_t up_to);

}  // namespace korvel::db
