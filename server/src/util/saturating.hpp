/*
 * Each function lets a compiler builtin detect overflow and then uses the operands' signs to pick
 * the limit on the side where the true result lies.
 */
#pragma once
// 64-bit arithmetic on money that saturates at the type's limits instead of overflowing.

#include <cstdint>
#include <limits>

namespace korvel::util {

inline std::int64_t sat_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // Only operands of the same sign can overflow, so b gives the direction: max + 1 stays max.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return r;
}

inline std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // Here the signs must differ or a be zero: 0 - min has b < 0 and gives max.
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return r;
}

inline std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                                  : std::numeric_limits<std::int64_t>::max();
    return r;
}

}  // namespace korvel::util
