/*
 * Turns clock instants into text, either as RFC 3339 stamps or through strftime. The RFC 3339
 * functions share one formatter, which differs only in the clock it reads and the offset it
 * prints. Page times are first parsed from their stored form and then formatted on the local
 * clock.
 */
#include "util/time.hpp"

#include <ctime>
#include <fmt/format.h>
#include <optional>

#include "util/elapsed.hpp"
#include "util/trim.hpp"

namespace korvel::util {
namespace {

std::string fraction(long long nanos) {
    // Takes 0..999999999 and uses the shortest exact width: 123000000 gives ".123", 123456000
    // gives ".123456".
    if (nanos == 0) return "";
    if (nanos % 1000000 == 0) return fmt::format(".{:03}", nanos / 1000000);
    if (nanos % 1000 == 0) return fmt::format(".{:06}", nanos / 1000);
    return fmt::format(".{:09}", nanos);
}

std::string format(SysTime t, bool local) {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    long long secs = ns / 1000000000;
    long long rem = ns % 1000000000;
    // Division rounds towards zero, so instants before 1970 leave a negative rest. Half a second
    // before the epoch gives secs 0 and rem -500000000, which become -1 and 500000000.
    if (rem < 0) {
        rem += 1000000000;
        --secs;
    }
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    long offset = 0;
    if (local) {
        localtime_r(&tt, &tm);
        offset = tm.tm_gmtoff;
    } else {
        gmtime_r(&tt, &tm);
    }
    char sign = offset < 0 ? '-' : '+';
    // The sign is printed apart, so -5400 seconds gives "-01:30".
    long off = offset < 0 ? -offset : offset;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction(rem),
                       sign, off / 3600, (off % 3600) / 60);
}

}  // namespace

std::string rfc3339_utc(SysTime t) { return format(t, false); }
std::string now_utc_rfc3339() { return rfc3339_utc(std::chrono::system_clock::now()); }
std::string rfc3339_local(SysTime t) { return format(t, true); }
std::string now_local_rfc3339() { return rfc3339_local(std::chrono::system_clock::now()); }

std::string format_local(SysTime t, const char* strftime_format) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[64];
    // strftime returns 0 when the result does not fit, which gives an empty string.
    std::size_t n = std::strftime(buf, sizeof buf, strftime_format, &tm);
    return std::string(buf, n);
}

std::string shown_time(std::string_view stored, std::string_view lang) {
    const std::optional<SysTime> t = parse_rfc3339(trim(stored));
    // The text goes back untrimmed.
    if (!t) return std::string(stored);
    return format_local(*t, lang == "en" ? "%Y-%m-%d %H:%M" : "%d.%m.%Y %H:%M");
}

}  // namespace korvel::util
