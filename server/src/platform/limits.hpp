#pragma once
// The process's own limits, as the operating system sets them.

#include <cstdint>

namespace korvel::platform {

// Raises the soft limit of open files to the hard limit, so that the connections of a busy
// venue are bounded by the server's own shares per address and not by a desktop session's
// default of 1024. Returns the soft limit in force afterwards (0 when it cannot be read).
// Call once at start-up, before any thread starts.
std::uint64_t raise_open_file_limit();

}  // namespace korvel::platform
