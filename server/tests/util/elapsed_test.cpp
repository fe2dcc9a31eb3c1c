/*
 * Checks how a time span becomes a short label plus a minute count, and how RFC 3339 text becomes
 * a time point. The parser is checked by printing its result back with rfc3339_utc and by
 * comparing other spellings of one instant with a base value. Text that is not a full time stamp
 * has to give an empty result.
 */
#include "util/elapsed.hpp"

#include <gtest/gtest.h>

namespace korvel::util {
namespace {

using std::chrono::seconds;

// The label changes form at 3600 seconds: 3599 gives "59 dk", 3600 gives "1s 0dk". Hours do not
// roll over into days, so 90061 seconds reads "25s 1dk" with 1501 minutes.
TEST(ElapsedLabel, MinutesAndHours) {
    struct Case {
        long long secs;
        const char* label;
        std::int64_t minutes;
    } cases[] = {
        {0, "0 dk", 0},        {59, "0 dk", 0},       {60, "1 dk", 1},
        {3540, "59 dk", 59},   {3599, "59 dk", 59},   {3600, "1s 0dk", 60},
        {3660, "1s 1dk", 61},  {5400, "1s 30dk", 90}, {7200, "2s 0dk", 120},
        {90061, "25s 1dk", 1501},
        {-30, "0 dk", 0},      {-7200, "0 dk", 0},  // opened "in the future"
    };
    SysTime start{};
    start += seconds(1'700'000'000);
    for (const auto& c : cases) {
        auto e = elapsed_label(start + seconds(c.secs), start);
        EXPECT_EQ(e.label, c.label) << c.secs;
        EXPECT_EQ(e.minutes, c.minutes) << c.secs;
    }
}

TEST(ElapsedLabel, PartialSecondsAreTruncated) {
    SysTime start{};
    start += seconds(1'700'000'000);
    // This is 3599.999 seconds; rounding up would reach 3600 and switch to the hour form.
    auto e = elapsed_label(start + std::chrono::milliseconds(3'599'999), start);
    EXPECT_EQ(e.label, "59 dk");
}

TEST(ParseRfc3339, ReadsOffsetsAndFractions) {
    auto base = parse_rfc3339("2026-01-05T09:30:00+00:00");
    ASSERT_TRUE(base);
    EXPECT_EQ(rfc3339_utc(*base), "2026-01-05T09:30:00+00:00");
    // 12:30 at +03:00 and 06:00 at -03:30 are both 09:30 UTC, so equality compares instants, not
    // spellings.
    EXPECT_EQ(parse_rfc3339("2026-01-05T12:30:00+03:00"), base);
    EXPECT_EQ(parse_rfc3339("2026-01-05T06:00:00-03:30"), base);
    EXPECT_EQ(parse_rfc3339("2026-01-05t09:30:00Z"), base);
    EXPECT_EQ(parse_rfc3339("2026-01-05 09:30:00z"), base);
    auto frac = parse_rfc3339("2026-01-05T09:30:00.123456789+00:00");
    ASSERT_TRUE(frac);
    EXPECT_EQ(rfc3339_utc(*frac), "2026-01-05T09:30:00.123456789+00:00");
    EXPECT_EQ(rfc3339_utc(*parse_rfc3339("2026-01-05T09:30:00.5Z")), "2026-01-05T09:30:00.500+00:00");
}

TEST(ParseRfc3339, RefusesWhatIsNotATime) {
    for (const char* bad : {"", "2026-01-05", "2026-01-05T09:30:00", "2026-01-05T09:30+00:00",
                            "2026-13-05T09:30:00Z", "2026-02-30T09:30:00Z", "2026-01-05T24:00:00Z",
                            "2026-01-05T09:30:00.Z", "2026-01-05T09:30:00+0300",
                            "2026-01-05T09:30:00Z ", " 2026-01-05T09:30:00Z", "yesterday"}) {
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    }
}

}  // namespace
}  // namespace korvel::util
