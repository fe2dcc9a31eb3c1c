/*
 * Turns a timestamp string into a UTC time point, and the gap between two time points into a short
 * label. The reader checks the fixed-width date and time by position, then an optional fraction,
 * then the offset, and gives up at the first character that does not fit. Nothing is shared
 * between calls.
 */
#include "util/elapsed.hpp"

#include <fmt/format.h>

namespace korvel::util {
namespace {

// Reads exactly n decimal digits at text[pos].
bool digits(std::string_view text, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > text.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

}  // namespace

std::optional<SysTime> parse_rfc3339(std::string_view t) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The length test must come before t[4]: it covers the fixed indexes up to 18, while digits
    // checks its own bounds.
    if (!digits(t, 0, 4, y) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, mo) || t[7] != '-' ||
        !digits(t, 8, 2, d))
        return std::nullopt;
    if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
    if (!digits(t, 11, 2, h) || t[13] != ':' || !digits(t, 14, 2, mi) || t[16] != ':' ||
        !digits(t, 17, 2, s))
        return std::nullopt;
    std::size_t pos = 19;
    long long nanos = 0;
    if (pos < t.size() && t[pos] == '.') {
        ++pos;
        std::size_t first = pos;
        long long scale = 100000000;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            // ".123" adds 100000000, 20000000 and 3000000 ns. After nine digits scale is 0, so
            // further digits are accepted but add nothing.
            nanos += (t[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == first) return std::nullopt;
    }
    // A time without an offset is refused, since it would not name one instant.
    if (pos >= t.size()) return std::nullopt;
    int offset_min = 0;
    if (t[pos] == 'Z' || t[pos] == 'z') {
        ++pos;
    } else if (t[pos] == '+' || t[pos] == '-') {
        int oh = 0, om = 0;
        if (!digits(t, pos + 1, 2, oh) || pos + 3 >= t.size() || t[pos + 3] != ':' ||
            !digits(t, pos + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset_min = (oh * 60 + om) * (t[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != t.size()) return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Second 60 is accepted for leap seconds and rolls over into the next minute in the sum below.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    // The offset is subtracted to reach UTC: 09:30 at +03:00 has offset_min 180 and becomes 06:30.
    auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} - minutes{offset_min};
    return time_point_cast<system_clock::duration>(tp + nanoseconds{nanos});
}

ElapsedLabel elapsed_label(SysTime now, SysTime start) {
    using namespace std::chrono;
    // duration_cast truncates toward zero, as whole elapsed seconds should.
    std::int64_t secs = duration_cast<seconds>(now - start).count();
    std::int64_t minutes = secs / 60;
    // Only a future start makes this negative; 3660 s gives 61 minutes and the label "1s 1dk".
    if (minutes < 1) minutes = 0;
    ElapsedLabel out;
    out.minutes = minutes;
    if (secs >= 3600) {
        out.label = fmt::format("{}s {}dk", minutes / 60, minutes % 60);
    } else {
        out.label = fmt::format("{} dk", minutes);
    }
    return out;
}

}  // namespace korvel::util
