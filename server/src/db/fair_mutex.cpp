#include "db/fair_mutex.hpp"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace korvel::db {

namespace {

// How long a thread close to its turn spins before it sleeps, and how close is close.
// A longer spin, or more spinners, burnt more processor time than the hand-overs they saved
// when the machine was busy (measured with bench/terminal_load).
constexpr std::chrono::microseconds kSpin{50};
constexpr std::uint32_t kSpinners = 1;

}  // namespace

void FairMutex::lock() {
    const std::uint32_t ticket = next_.fetch_add(1);
    std::atomic<std::uint32_t>& bell = bells_[ticket % kBells].rings;
    bool may_spin = true;
    for (;;) {
        // The bell is read before the turn, so a release between the two is never missed: the
        // bell has moved on and wait() returns at once.
        const std::uint32_t rung = bell.load();
        const std::uint32_t serving = serving_.load();
        if (serving == ticket) return;
        if (may_spin && ticket - serving <= kSpinners) {
            may_spin = false;  // once per wake-up, so a long hold is slept through
            if (spin_for_turn(ticket)) return;
            continue;
        }
        bell.wait(rung);
        may_spin = true;
    }
}

void FairMutex::unlock() {
    // Only the holder writes serving_.
    const std::uint32_t next = serving_.load(std::memory_order_relaxed) + 1;
    serving_.store(next);
    for (std::uint32_t i = 0; i <= kSpinners; ++i) ring(next + i);
}

void FairMutex::ring(std::uint32_t ticket) {
    std::atomic<std::uint32_t>& bell = bells_[ticket % kBells].rings;
    bell.fetch_add(1);
    bell.notify_all();  // two tickets may share a bell; the wrong one sleeps again
}

bool FairMutex::spin_for_turn(std::uint32_t ticket) const {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (unsigned i = 1;; ++i) {
        if (serving_.load(std::memory_order_acquire) == ticket) return true;
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
        if (i % 64 == 0 && std::chrono::steady_clock::now() > until) return false;
    }
}

}  // namespace korvel::db
