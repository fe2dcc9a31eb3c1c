/*
 * Checks how time points are printed as RFC 3339 in UTC and in local time, and how a stored stamp
 * is shown to a user. Local results depend on the process time zone, so those tests set a zone
 * first.
 */
#include "util/time.hpp"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "support/scoped_tz.hpp"

using namespace korvel::util;
using namespace std::chrono;

namespace {
SysTime at(long long secs, long long nanos) {
    return SysTime(duration_cast<SysTime::duration>(seconds(secs) + nanoseconds(nanos)));
}
}  // namespace

// The fraction has no digits or a group of three, six or nine: 100000000 ns prints .100 and 1000
// ns prints .000001.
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
    // Copied into a string because the setenv calls below may invalidate the pointer from getenv.
    std::string saved = old ? old : "";
    setenv("TZ", "Europe/Istanbul", 1);
    tzset();
    EXPECT_EQ(rfc3339_local(at(1767605400, 0)), "2026-01-05T12:30:00+03:00");
    setenv("TZ", "America/St_Johns", 1);  // a half-hour offset, negative
    tzset();
    EXPECT_EQ(rfc3339_local(at(1767605400, 0)), "2026-01-05T06:00:00-03:30");
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    // tzset makes the C library read TZ again, so the restored zone takes effect for later tests.
    tzset();
}

// The stamp is moved to local time before the date is taken: 22:32 UTC plus three hours is 01:32
// on the next day. Seconds are cut, not rounded, so 13:05:59 shows as 13:05.
TEST(ShownTime, LocalDateAndTimeInThePageLanguage) {
    korvel::testsupport::ScopedTz tz("Europe/Istanbul");  // +03:00
    struct Case {
        const char* stored;
        const char* lang;
        const char* want;
    } cases[] = {
        {"2026-12-26T22:32:29.399264848+00:00", "tr", "27.12.2026 01:32"},
        {"2026-12-26T22:32:29.399264848+00:00", "en", "2026-12-27 01:32"},
        {"2026-03-01T10:00:00Z", "tr", "01.03.2026 13:00"},
        {" 2026-03-01T13:05:59+03:00 ", "tr", "01.03.2026 13:05"},  // a local stamp, blanks around
        {"2026-03-01 10:00:00-02:00", "tr", "01.03.2026 15:00"},
        // Not a time stamp: shown as stored.
        {"", "tr", ""},
        {"x", "tr", "x"},
        {"2026-03-01", "tr", "2026-03-01"},
        {"2026-13-45T99:00:00Z", "en", "2026-13-45T99:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_time(c.stored, c.lang), c.want) << c.stored;
}
