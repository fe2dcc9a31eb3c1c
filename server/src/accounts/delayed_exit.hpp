#pragma once

#include <chrono>

namespace korvel::accounts {

// Ends the whole process with exit code 0 `delay` (400 ms) after this call, without stopping
// the server gracefully: open requests are cut off and no shutdown code runs. Returns at once;
// the wait runs on a thread of its own. Used after an update installer has been started.
void delayed_exit(std::chrono::milliseconds delay = std::chrono::milliseconds(400));

}  // namespace korvel::accounts
