#pragma once
// RFC 3339 time stamps as the databases store them: "2026-01-05T09:30:00.123+00:00".
// The fraction of the second has 3, 6 or 9 digits, as many as the value needs, and is left out
// when it is zero.

#include <chrono>
#include <string>
#include <string_view>

namespace korvel::util {

using SysTime = std::chrono::system_clock::time_point;

// UTC clock, offset "+00:00".
std::string rfc3339_utc(SysTime t);
std::string now_utc_rfc3339();
// Local clock (the process time zone, TZ) with its offset, e.g. "+03:00".
std::string rfc3339_local(SysTime t);
std::string now_local_rfc3339();
// The local clock through a strftime format ("%Y-%m-%d", "%Y-%m-%d %H:%M"); the result must fit
// in 64 bytes.
std::string format_local(SysTime t, const char* strftime_format);

// A stored time stamp as a page shows it: local date and time to the minute, "27.12.2026 01:32"
// on a Turkish page, "2026-12-27 01:32" on an English one (lang "en"). A text that is not an
// RFC 3339 time stamp (empty included) is shown as it is.
std::string shown_time(std::string_view stored, std::string_view lang);

}  // namespace korvel::util
