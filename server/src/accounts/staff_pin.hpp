#pragma once
// Choosing the acting staff member with its PIN (POST /api/session/staff).

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "db/db.hpp"

namespace korvel::accounts {

// Wrong PINs per staff member of one business, shared by every worker. After `max_misses`
// wrong PINs for one member (counted since that member's last right PIN or last lockout), every
// PIN check of that member is refused for `lock_for`, and one warning is logged. Only members
// that exist and have a PIN are tracked, so the table stays as small as the staff lists.
struct PinLockout {
    using Clock = std::chrono::steady_clock;
    int max_misses = 5;
    Clock::duration lock_for = std::chrono::seconds(30);
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    enum class Verdict { accepted, wrong, locked };
    // Runs `pin_matches` unless the member is locked out, and counts the outcome; all under
    // the table's mutex, so requests at once cannot slip past the count.
    Verdict check(const std::string& business, const std::string& member,
                  const std::function<bool()>& pin_matches);

private:
    struct Entry {
        int misses = 0;
        std::optional<Clock::time_point> locked_until;
    };
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Entry> members_;
};

struct StaffChoice {
    std::string name;  // as stored
    std::string role;  // as stored
    std::string home;  // first module the member may open
};

// Checks `name` (trimmed, exact) against the active staff members of `db` and, for a member
// with a PIN, `pin` (trimmed) against the stored PIN, compared in constant time. A member
// without a PIN is accepted whatever `pin` holds. nullopt for an unknown or inactive member, a
// wrong or missing PIN, or a database failure. Takes the connection lock twice, never nested.
// With `lockout`, PIN checks of the member are counted under `business` (the session
// business's slug, "" for the default database) and refused while it is locked out.
std::optional<StaffChoice> check_staff_pin(const db::Db& db, const std::string& name,
                                           const std::optional<std::string>& pin,
                                           PinLockout* lockout = nullptr,
                                           const std::string& business = "");

// Constant-time equality of two texts (also for different lengths).
bool secret_equals(std::string_view a, std::string_view b);

}  // namespace korvel::accounts
