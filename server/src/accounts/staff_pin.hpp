#pragma once
// Choosing the acting staff member with its PIN (POST /api/session/staff).

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "db/db.hpp"

namespace korvel::accounts {

struct AccountsDb;

// Wrong PINs per staff member of one business and client address, shared by every worker.
// After `max_misses` wrong PINs for one member from one address (counted since that member's
// last right PIN or last lockout there), every PIN check of that member from that address is
// refused for a while, and one warning is logged. The lockout doubles with every repeat from
// the same address, from `first_lock` up to `longest_lock`; an address whose lockout ended and
// that sent no wrong PIN for `longest_lock` starts over. Other addresses are not affected, so
// one device guessing cannot lock a member out of every terminal. Only members that exist and
// have a PIN are tracked.
//
// A device that changes its address escapes that count, so the member's wrong PINs from all
// addresses together are slowed as well: once the member has had `slow_after` wrong PINs
// within `slow_window`, checks of that member take turns, one at a time, and after each wrong
// PIN the next turn waits `first_wait`, doubling every `waits_per_step` wrong PINs up to
// `longest_wait` (at that pace a 4-digit PIN takes days to find). A check before its turn is
// refused with the time to the turn, without looking at the PIN. The slowdown ends once
// `slow_window` has passed without a wrong PIN. Addresses where the member's right PIN was
// given within `trust_for` (the member's own terminals) keep no turns and go at once, under
// their own per-address count: a slowdown, never a lockout of the member everywhere.
struct PinLockout {
    using Clock = std::chrono::steady_clock;
    int max_misses = 5;
    Clock::duration first_lock = std::chrono::seconds(30);
    Clock::duration longest_lock = std::chrono::minutes(15);
    int slow_after = 20;
    Clock::duration slow_window = std::chrono::minutes(15);
    Clock::duration first_wait = std::chrono::seconds(1);
    int waits_per_step = 5;
    Clock::duration longest_wait = std::chrono::seconds(30);
    Clock::duration trust_for = std::chrono::hours(24 * 30);
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // Where the addresses of right PINs are also kept, so that a restart does not make the
    // member's own terminals strangers (optional; see keep_pin_trust_in). `stored_trust` says
    // how long ago `client` last gave the member's right PIN, when it did within `trust_for`;
    // `store_trust` records a right PIN given now. Both are called under the table's mutex.
    std::function<std::optional<Clock::duration>(const std::string& business,
                                                 const std::string& member,
                                                 const std::string& client)>
        stored_trust;
    std::function<void(const std::string& business, const std::string& member,
                       const std::string& client)>
        store_trust;

    enum class Outcome { accepted, wrong, locked };
    struct Verdict {
        Outcome outcome = Outcome::wrong;
        Clock::duration remaining{};  // for `locked`: how long the lockout still runs
    };
    // Runs `pin_matches` unless the member is locked out for `client` or it is not the check's
    // turn, and counts the outcome; all under the table's mutex, so requests at once cannot
    // slip past the count. The wrong PIN that starts a lockout is already answered `locked`.
    Verdict check(const std::string& business, const std::string& member,
                  const std::string& client, const std::function<bool()>& pin_matches);

private:
    struct Entry {
        int misses = 0;
        int lockouts = 0;  // lockouts so far from this address: the next one lasts longer
        Clock::time_point last_miss{};
        std::optional<Clock::time_point> locked_until;  // the latest lockout's end
    };
    // One member across every address.
    struct MemberEntry {
        std::deque<Clock::time_point> recent_misses;  // the latest, at most slow_after
        bool slowed = false;
        int misses_while_slowed = 0;
        Clock::time_point last_miss{};
        Clock::time_point next_turn{};
        std::map<std::string, Clock::time_point> trusted;  // address -> its last right PIN
    };
    using Key = std::tuple<std::string, std::string, std::string>;
    using MemberKey = std::pair<std::string, std::string>;
    bool stale(const Entry& e, Clock::time_point t) const;
    void count_member_miss(MemberEntry& m, const std::string& business,
                           const std::string& member, bool trusted, Clock::time_point t);
    std::mutex mutex_;
    std::map<Key, Entry> entries_;
    std::map<MemberKey, MemberEntry> members_;
};

// Keeps the trusted addresses of `lockout` in the accounts database as well (table
// trusted_pin_addresses: a digest of business, member and address under the installation key,
// and the time of the latest right PIN there).
void keep_pin_trust_in(PinLockout& lockout, const AccountsDb& accounts);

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
