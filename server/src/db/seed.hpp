#pragma once
// First-run sample venue: tables and rooms, a small menu with option groups on two items, one
// manager without a PIN, and the payment methods. Each block fills its table only while that
// table is empty; 'Cash' and 'Card' are restored on every open.

#include <cstdint>

#include "db/db.hpp"

namespace korvel::db {

// Takes the connection lock once and holds it through every block. Throws the first DbError;
// rows inserted before it stay. Called by open_database right after migrate_schema.
void seed_defaults(const Db& db);

// Id of the active sample burger / pizza; DbError{no_row} when there is none. Already locked
// connection.
std::int64_t find_seed_burger_id(Connection& c);
std::int64_t find_seed_pizza_id(Connection& c);

std::int64_t count_payment_methods(Connection& c);

}  // namespace korvel::db
