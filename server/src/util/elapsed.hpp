#pragma once
// How long a table has been open, as the floor plan shows it ("59 dk", "1s 1dk"), and the
// RFC 3339 reader it needs for the stored opening times.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/time.hpp"

namespace korvel::util {

// Reads an RFC 3339 time with its offset ("2026-01-05T09:30:00.123+03:00", "...Z"); the date
// and time may also be separated by 't' or a blank. Nothing when the text is not such a time.
std::optional<SysTime> parse_rfc3339(std::string_view text);

struct ElapsedLabel {
    std::string label;
    std::int64_t minutes = 0;  // whole minutes, never negative
};

// Elapsed time from start to now: under an hour "<m> dk", from an hour on "<h>s <m>dk".
// A start in the future gives "0 dk" and 0 minutes. Never fails.
ElapsedLabel elapsed_label(SysTime now, SysTime start);

}  // namespace korvel::util
