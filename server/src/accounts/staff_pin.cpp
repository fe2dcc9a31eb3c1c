/*
 * Decides whether a staff member may act at a terminal and paces repeated wrong PINs.
 * check_staff_pin reads the member from the business database, then hands the PIN comparison as a
 * callback to PinLockout::check, which decides under its mutex whether to run it. Two counts work
 * side by side: one per business, member and address, which locks, and one per business and
 * member, which slows. keep_pin_trust_in links the lockout to the accounts database through two
 * callbacks; until it has run, the addresses of right PINs are known in memory only.
 */
#include "accounts/staff_pin.hpp"

#include <sodium.h>

#include <algorithm>

#include "accounts/cookies.hpp"
#include "accounts/staff.hpp"
#include "accounts/store.hpp"
#include "db/reference.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvel::accounts {

bool secret_equals(std::string_view a, std::string_view b) {
    // An already initialised library answers 1, so repeated calls pass. A real failure gives
    // false, which refuses the PIN.
    if (sodium_init() < 0) return false;
    // Digests of equal length, so neither the content nor the length leaks through timing.
    unsigned char da[crypto_hash_sha256_BYTES], dbuf[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(da, reinterpret_cast<const unsigned char*>(a.data()), a.size());
    crypto_hash_sha256(dbuf, reinterpret_cast<const unsigned char*>(b.data()), b.size());
    return sodium_memcmp(da, dbuf, sizeof da) == 0;
}

// Quiet time runs from the later of the last miss and the lockout's end, so a running lockout is
// not stale. With the defaults, a 30 s lockout begun at 0:00 lets the entry go at 15:30.
bool PinLockout::stale(const Entry& e, Clock::time_point t) const {
    const Clock::time_point quiet_since =
        e.locked_until ? std::max(e.last_miss, *e.locked_until) : e.last_miss;
    return t >= quiet_since && t - quiet_since >= longest_lock;
}

void PinLockout::count_member_miss(MemberEntry& m, const std::string& business,
                                   const std::string& member, bool trusted, Clock::time_point t) {
    m.recent_misses.push_back(t);
    // With only the newest `slow_after` times kept, the front is the oldest of them, and its age
    // alone tells whether that many misses fell within the window. A `slow_after` below 1 counts
    // as 1, so the front exists.
    while (m.recent_misses.size() > static_cast<std::size_t>(std::max(slow_after, 1)))
        m.recent_misses.pop_front();
    m.last_miss = t;
    if (!m.slowed) {
        if (m.recent_misses.size() < static_cast<std::size_t>(std::max(slow_after, 1)) ||
            t - m.recent_misses.front() > slow_window)
            return;
        m.slowed = true;
        m.misses_while_slowed = 0;
        util::logger(util::kLogMain)
            ->warn("Staff PIN checks of {} in business {} slowed after {} wrong PINs within {} "
                   "minutes",
                   member, business.empty() ? "(default)" : business, slow_after,
                   std::chrono::duration_cast<std::chrono::minutes>(slow_window).count());
    } else {
        ++m.misses_while_slowed;
    }
    // The member's own terminals take no turns, so their misses move no turn either.
    if (trusted) return;
    // Doubles once per full `waits_per_step` misses. With the defaults, counts 0 to 4 wait 1 s, 5
    // to 9 wait 2 s, and from 25 on the 32 s are cut to 30 s. Stopping at the cap also keeps
    // `wait` from overflowing.
    Clock::duration wait = first_wait;
    for (int i = 0; i < m.misses_while_slowed / std::max(waits_per_step, 1) && wait < longest_wait;
         ++i)
        wait *= 2;
    m.next_turn = t + std::min(wait, longest_wait);
}

PinLockout::Verdict PinLockout::check(const std::string& business, const std::string& member,
                                      const std::string& client,
                                      const std::function<bool()>& pin_matches) {
    // Held across `pin_matches` and both trust callbacks, so none of them may call back into
    // check: the mutex is not recursive.
    std::lock_guard lk(mutex_);
    const Clock::time_point t = now();
    // Addresses come and go (phones on the guest network): forgotten entries are swept
    // once the table has grown, so it stays as small as the recent guessing.
    if (entries_.size() >= 1024)
        std::erase_if(entries_, [&](const auto& kv) { return stale(kv.second, t); });

    const Key key{business, member, client};
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        Entry& e = it->second;
        if (e.locked_until && t < *e.locked_until)
            return {Outcome::locked, *e.locked_until - t};
        // An entry whose lockout has ended but that is not yet stale stays, because its `lockouts`
        // count makes the next lockout longer.
        if (stale(e, t)) {
            entries_.erase(it);
            it = entries_.end();
        }
    }

    // Members are as many as the staff lists hold (only members with a PIN come here).
    MemberEntry& m = members_[MemberKey{business, member}];
    // The old misses go too, so a new slowdown takes `slow_after` new ones. `next_turn` can keep
    // its value, as it is read only while slowed.
    if (m.slowed && t - m.last_miss >= slow_window) {
        m.slowed = false;
        m.recent_misses.clear();
    }
    auto trust = m.trusted.find(client);
    if (trust != m.trusted.end() && t - trust->second >= trust_for) {
        m.trusted.erase(trust);
        trust = m.trusted.end();
    }
    if (trust == m.trusted.end() && stored_trust) {
        // Known from before the last restart: remembered with the age it has.
        if (auto age = stored_trust(business, member, client); age && *age < trust_for)
            trust = m.trusted.insert_or_assign(client, t - *age).first;
    }
    const bool trusted = trust != m.trusted.end();
    // Kept again at most once a day: the stored time only decides the 30 days.
    const bool store_again = !trusted || t - trust->second >= std::chrono::hours(24);
    // A check refused here is not counted as a miss, so asking early does not push the turn back.
    if (m.slowed && !trusted && t < m.next_turn) return {Outcome::locked, m.next_turn - t};

    if (pin_matches()) {
        // Only this address's entry is cleared. The member's `slowed` and `recent_misses` stay, so
        // one right PIN does not end the slowdown for other addresses.
        if (it != entries_.end()) entries_.erase(it);
        m.trusted[client] = t;
        if (store_trust && store_again) store_trust(business, member, client);
        // A member signs in at a handful of terminals: the one unused the longest goes.
        if (m.trusted.size() > 16)
            m.trusted.erase(std::min_element(m.trusted.begin(), m.trusted.end(),
                                             [](const auto& a, const auto& b) {
                                                 return a.second < b.second;
                                             }));
        return {Outcome::accepted, {}};
    }
    count_member_miss(m, business, member, trusted, t);

    // A new entry is made when there was none or the stale one was erased above; it starts with
    // zero misses and lockouts.
    Entry& e = it != entries_.end() ? it->second : entries_[key];
    e.last_miss = t;
    if (++e.misses < max_misses) return {Outcome::wrong, {}};
    // Doubles per earlier lockout: by default 30, 60, 120, 240 and 480 s, then 960 cut to 900.
    // Since `misses` restarts at 0, the next lockout takes `max_misses` further wrong PINs.
    Clock::duration lock = first_lock;
    for (int i = 0; i < e.lockouts && lock < longest_lock; ++i) lock *= 2;
    lock = std::min(lock, longest_lock);
    e.misses = 0;
    ++e.lockouts;
    e.locked_until = t + lock;
    util::logger(util::kLogMain)
        ->warn("Staff PIN of {} in business {} refused for {} s after {} wrong PINs from {}",
               member, business.empty() ? "(default)" : business,
               std::chrono::duration_cast<std::chrono::seconds>(lock).count(), max_misses,
               client.empty() ? "(unknown)" : client);
    return {Outcome::locked, lock};
}

namespace {

// Reading and writing must build the same text: a change to the leading label or the order of the
// parts would leave the stored rows unfindable.
std::string trust_digest(const std::string& business, const std::string& member,
                         const std::string& client) {
    // NUL parts: none of the three holds one where it comes from (a slug, a stored name, an
    // address), so no two triples make one text.
    std::string text = "staff-pin-address";
    for (const std::string* part : {&business, &member, &client}) {
        text += '\0';
        text += *part;
    }
    return installation_digest(text);
}

// Wall-clock time, because steady_clock values cannot be compared across a restart of the machine.
std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void keep_pin_trust_in(PinLockout& lockout, const AccountsDb& accounts) {
    // Taken once, so `trust_for` must have its final value before this call; a later change would
    // not reach the deletion limit.
    const std::int64_t trust_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(lockout.trust_for).count();
    lockout.stored_trust = [accounts](const std::string& business, const std::string& member,
                                      const std::string& client)
        -> std::optional<PinLockout::Clock::duration> {
        auto at = pin_trust_time(accounts, trust_digest(business, member, client));
        if (!at) return std::nullopt;
        // Turns the stored time into an age: 1000 read at 4600 gives 3600 s. If the system clock
        // was set back, the negative difference counts as 0.
        return std::chrono::seconds(std::max<std::int64_t>(0, unix_seconds() - *at));
    };
    lockout.store_trust = [accounts, trust_seconds](const std::string& business,
                                                    const std::string& member,
                                                    const std::string& client) {
        const std::int64_t now = unix_seconds();
        remember_pin_trust(accounts, trust_digest(business, member, client), now,
                           now - trust_seconds);
    };
}

std::optional<StaffChoice> check_staff_pin(const db::Db& d, const std::string& name,
                                           const std::optional<std::string>& pin,
                                           PinLockout* lockout, const std::string& business,
                                           const std::string& client,
                                           PinLockout::Clock::duration* locked_for) {
    StaffChoice choice;
    std::string stored_pin;
    // The connection lock ends with this block, because staff_permissions_by_name takes it again
    // below and the PIN check may have to wait for the lockout's mutex.
    try {
        auto conn = db::lock_conn(d);
        auto st = conn->prepare(
            "SELECT name, role, pin FROM staff_members WHERE name = ?1 AND active = 1 LIMIT 1");
        st.bind_all(util::trimmed(name));
        if (!st.step()) return std::nullopt;
        choice.name = st.text(0);
        choice.role = st.text(1);
        stored_pin = st.text(2);
    } catch (const db::DbError&) {
        return std::nullopt;
    }
    if (!stored_pin.empty()) {
        // A missing PIN gives false, so with a lockout it counts as a wrong one.
        auto matches = [&] { return pin && secret_equals(util::trim(*pin), stored_pin); };
        if (!lockout) {
            if (!matches()) return std::nullopt;
        } else {
            // Counted under the name as stored, not as typed, so spaces around the typed name do
            // not open a second count.
            const auto verdict = lockout->check(business, choice.name, client, matches);
            if (verdict.outcome == PinLockout::Outcome::locked && locked_for)
                *locked_for = verdict.remaining;
            if (verdict.outcome != PinLockout::Outcome::accepted) return std::nullopt;
        }
    }
    auto perms = db::staff_permissions_by_name(d, choice.name);
    choice.home = perms ? home_path(perms->can_pos, perms->can_online, perms->can_kds,
                                    perms->can_reports, perms->can_settings)
                        : "/";
    return choice;
}

}  // namespace korvel::accounts
