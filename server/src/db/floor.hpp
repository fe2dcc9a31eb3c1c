#pragma once
// The floor plan: every table, room and custom button with the state of its active orders.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

namespace korvel::db {

struct FloorTable {
    std::int64_t id = 0;
    std::string name;
    std::string zone;
    std::int64_t seats = 0;
    bool is_custom = false;
    bool occupied = false;  // an active order with a non-comp subtotal above 0
    bool is_ready = false;  // occupied, and one of its active orders is 'ready'
    std::string total_display;  // open total with tax, no tip; 0.00 for a free table
    std::string elapsed_label;  // empty unless occupied with a readable opening time
    std::int64_t elapsed_minutes = 0;
    std::string reserved_note;
};

// One record per row of tables_rooms, by id, from one grouped query; the tax rate comes from
// row 1 of pos_settings (10 when it cannot be read). Takes the connection lock; throws DbError.
std::vector<FloorTable> list_floor_tables(const Db& db);

// The table's name; nothing when no row has that id. Takes the connection lock.
std::optional<std::string> table_name_by_id(const Db& db, std::int64_t table_id);

// Adds a regular table (name and zone trimmed, at least 1 seat). Takes the connection lock.
void insert_table(const Db& db, std::string_view name, std::string_view zone, std::int64_t seats);

// The custom buttons, respectively the regular tables, of a floor, in list order.
std::vector<FloorTable> custom_tables(const std::vector<FloorTable>& tables);
std::vector<FloorTable> regular_tables(const std::vector<FloorTable>& tables);

}  // namespace korvel::db
