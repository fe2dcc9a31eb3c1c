#pragma once
// Choosing the acting staff member with its PIN (POST /api/session/staff).

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "db/db.hpp"

namespace korvel::accounts {

// Wrong PINs per staff member of one business and client address, shared by every worker.
// After `max_misses` wrong PINs for one member from one address (counted since that member's
// last right PIN or last lockout there), every PIN check of that member from that address is
// refused for a while, and one warning is logged. The lockout doubles with every repeat from
// the same address, from `first_lock` up to `longest_lock`; an address whose lockout ended and
// that sent no wrong PIN for `longest_lock` starts over. Other addresses are not affected, so
// one device guessing cannot lock a member out of every terminal. Only members that exist and
// have a PIN are tracked.
struct PinLockout {
    using Clock = std::chrono::steady_clock;
    int max_misses = 5;
    Clock::duration first_lock = std::chrono::seconds(30);
    Clock::duration longest_lock = std::chrono::minutes(15);
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    enum class Outcome { accepted, wrong, locked };
    struct Verdict {
        Outcome outcome = Outcome::wrong;
        Clock::duration remaining{};  // for `locked`: how long the lockout still runs
    };
    // Runs `pin_matches` unless the member is locked out for `client`, and counts the outcome;
    // all under the table's mutex, so requests at once cannot slip past the count. The wrong
    // PIN that starts a lockout is already answered `locked`.
    Verdict check(const std::string& business, const std::string& member,
                  const std::string& client, const std::function<bool()>& pin_matches);

private:
    struct Entry {
        int misses = 0;
        int lockouts = 0;  // lockouts so far from this address: the next one lasts longer
        Clock::time_point last_miss{};
        std::optional<Clock::time_point> locked_until;  // the latest lockout's end
    };
    using Key = std::tuple<std::string, std::string, std::string>;
    bool stale(const Entry& e, Clock::time_point t) const;
    std::mutex mutex_;
    std::map<Key, Entry> entries_;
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
// business's slug, "" for the default database) and `client` (the peer address) and refused
// while it is locked out there; `locked_for` (when given) then tells how long it still runs.
std::optional<StaffChoice> check_staff_pin(const db::Db& db, const std::string& name,
                                           const std::optional<std::string>& pin,
                                           PinLockout* lockout = nullptr,
                                           const std::string& business = "",
                                           const std::string& client = "",
                                           PinLockout::Clock::duration* locked_for = nullptr);

// Constant-time equality of two texts (also for different lengths).
bool secret_equals(std::string_view a, std::string_view b);

}  // namespace korvel::accounts
