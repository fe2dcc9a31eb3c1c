#include "accounts/staff_pin.hpp"

#include <sodium.h>

#include "accounts/staff.hpp"
#include "db/reference.hpp"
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

std::optional<StaffChoice> check_staff_pin(const db::Db& d, const std::string& name,
                                           const std::optional<std::string>& pin) {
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
        if (!pin || !secret_equals(util::trim(*pin), stored_pin)) return std::nullopt;
    }
    auto perms = db::staff_permissions_by_name(d, choice.name);
    choice.home = perms ? home_path(perms->can_pos, perms->can_online, perms->can_kds,
                                    perms->can_reports, perms->can_settings)
                        : "/";
    return choice;
}

}  // namespace korvel::accounts
