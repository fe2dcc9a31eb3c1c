#pragma once
// Choosing the acting staff member with its PIN (POST /api/session/staff).

#include <optional>
#include <string>

#include "db/db.hpp"

namespace korvel::accounts {

struct StaffChoice {
    std::string name;  // as stored
    std::string role;  // as stored
    std::string home;  // first module the member may open
};

// Checks `name` (trimmed, exact) against the active staff members of `db` and, for a member
// with a PIN, `pin` (trimmed) against the stored PIN, compared in constant time. A member
// without a PIN is accepted whatever `pin` holds. nullopt for an unknown or inactive member, a
// wrong or missing PIN, or a database failure. Takes the connection lock twice, never nested.
std::optional<StaffChoice> check_staff_pin(const db::Db& db, const std::string& name,
                                           const std::optional<std::string>& pin);

// Constant-time equality of two texts (also for different lengths).
bool secret_equals(std::string_view a, std::string_view b);

}  // namespace korvel::accounts
