/*
 * Fixes a steady-clock deadline in the caller, then a detached thread sleeps until it and ends the
 * process.
 */
#include "accounts/delayed_exit.hpp"

#include <cstdlib>
#include <thread>

namespace korvel::accounts {

void delayed_exit(std::chrono::milliseconds delay) {
    const auto deadline = std::chrono::steady_clock::now() + delay;
    std::thread([deadline] {
        std::this_thread::sleep_until(deadline);
        std::_Exit(0);
    }).detach();
}

}  // namespace korvel::accounts
