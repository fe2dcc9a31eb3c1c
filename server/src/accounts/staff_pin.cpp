#include "accounts/staff_pin.hpp"

#include <sodium.h>

#include "accounts/staff.hpp"
#include "db/reference.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvel::accounts {

bool secret_equals(std::string_view a, std::string_view b) {
    if (sodium_init() < 0) return false;
    // Digests of equal length, so neither the content nor the length leaks through timing.
    unsigned char da[crypto_hash_sha256_BYTES], dbuf[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(da, reinterpret_cast<const unsigned char*>(a.data()), a.size());
    crypto_hash_sha256(dbuf, reinterpret_cast<const unsigned char*>(b.data()), b.size());
    return sodium_memcmp(da, dbuf, sizeof da) == 0;
}

PinLockout::Verdict PinLockout::check(const std::string& business, const std::string& member,
                                      const std::function<bool()>& pin_matches) {
    std::lock_guard lk(mutex_);
    const auto key = std::make_pair(business, member);
    auto it = members_.find(key);
    const Clock::time_point t = now();
    if (it != members_.end() && it->second.locked_until) {
        if (t < *it->second.locked_until) return Verdict::locked;
        members_.erase(it);  // served its time: counting starts again
        it = members_.end();
    }
    if (pin_matches()) {
        if (it != members_.end()) members_.erase(it);
        return Verdict::accepted;
    }
    Entry& e = members_[key];
    if (++e.misses >= max_misses) {
        e.misses = 0;
        e.locked_until = t + lock_for;
        util::logger(util::kLogMain)
            ->warn("Staff PIN of {} in business {} refused for {} s after {} wrong PINs", member,
                   business.empty() ? "(default)" : business,
                   std::chrono::duration_cast<std::chrono::seconds>(lock_for).count(),
                   max_misses);
    }
    return Verdict::wrong;
}

std::optional<StaffChoice> check_staff_pin(const db::Db& d, const std::string& name,
                                           const std::optional<std::string>& pin,
                                           PinLockout* lockout, const std::string& business) {
    StaffChoice choice;
    std::string stored_pin;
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
        auto matches = [&] { return pin && secret_equals(util::trim(*pin), stored_pin); };
        const bool ok = lockout ? lockout->check(business, choice.name, matches) ==
                                      PinLockout::Verdict::accepted
                                : matches();
        if (!ok) return std::nullopt;
    }
    auto perms = db::staff_permissions_by_name(d, choice.name);
    choice.home = perms ? home_path(perms->can_pos, perms->can_online, perms->can_kds,
                                    perms->can_reports, perms->can_settings)
                        : "/";
    return choice;
}

}  // namespace korvel::accounts
