#include "util/time.hpp"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

using namespace korvel::util;
using namespace std::chrono;

namespace {
SysTime at(long long secs, long long nanos) {
    return SysTime(duration_cast<SysTime::duration>(seconds(secs) + nanoseconds(nanos)));
}
}  // namespace

TEST(Rfc3339, FractionHasOnlyTheDigitsItNeeds) {
    struct Case {
        long long nanos;
        const char* want;
    } cases[] = {
        {0, "2026-01-05T09:30:00+00:00"},
        {123000000, "2026-01-05T09:30:00.123+00:00"},
        {100000000, "2026-01-05T09:30:00.100+00:00"},
        {123456000, "2026-01-05T09:30:00.123456+00:00"},
        {123456789, "2026-01-05T09:30:00.123456789+00:00"},
        {1000, "2026-01-05T09:30:00.000001+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rfc3339_utc(at(1767605400, c.nanos)), c.want) << c.nanos;
    }
}

TEST(Rfc3339, LocalClockCarriesItsOffset) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "Europe/Istanbul", 1);
    tzset();
    EXPECT_EQ(rfc3339_local(at(1767605400, 0)), "2026-01-05T12:30:00+03:00");
    setenv("TZ", "America/St_Johns", 1);  // a half-hour offset, negative
    tzset();
    EXPECT_EQ(rfc3339_local(at(1767605400, 0)), "2026-01-05T06:00:00-03:30");
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}
