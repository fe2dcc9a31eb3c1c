#pragma once
// FairMutex: the connection lock of a Db. A ticket lock that hands the connection over in the
// order the threads asked for it. A plain std::mutex lets the thread that just released it take
// it again before a woken waiter runs, so under a rush (fifty terminals on four workers) a few
// requests waited hundreds of milliseconds while others went through again and again.
//
// Waiters sleep on one of a few "bells" (C++20 atomic wait, a futex on Linux) picked by their
// ticket, so a release wakes the next holder only, not every waiter. Threads close to their
// turn spin for a short while before they sleep: a request's hold is tens of microseconds,
// less than a sleep and a wake-up cost, so the hand-over then takes no trip through the
// scheduler. A release also rings the bells of the threads right behind the new holder, which
// starts them spinning while it works.
//
// Not re-entrant. lock() and unlock() only (BasicLockable), so std::unique_lock works with it.

#include <atomic>
#include <cstdint>

namespace korvel::db {

class FairMutex {
public:
    FairMutex() = default;
    FairMutex(const FairMutex&) = delete;
    FairMutex& operator=(const FairMutex&) = delete;

    void lock();
    void unlock();

private:
    static constexpr std::uint32_t kBells = 64;

    struct alignas(64) Bell {
        std::atomic<std::uint32_t> rings{0};
    };

    void ring(std::uint32_t ticket);
    bool spin_for_turn(std::uint32_t ticket) const;

    alignas(64) std::atomic<std::uint32_t> next_{0};
    alignas(64) std::atomic<std::uint32_t> serving_{0};
    Bell bells_[kBells];
};

}  // namespace korvel::db
