#pragma once
// Pacing of the public posts that any device on the venue's network can make without a
// session (a guest's order, a kitchen display's "ready"): each client address may make
// `burst` posts at once and then one more every `every`; all addresses together
// `overall_burst` at once and then one every `overall_every` (no such bound when
// `overall_burst` is 0). An address with no admitted post in the last `newcomer_window` is let
// past the bound of all addresses (and takes nothing of it), so that a flood from the addresses
// it holds cannot lock a new guest out; only the address's own allowance applies to it. A post
// beyond that is refused before any work. Shared by every worker: thread-safe.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/types.hpp"

namespace korvel::app {

struct PostPacer {
    using Clock = std::chrono::steady_clock;

    std::size_t burst = 4;
    Clock::duration every = std::chrono::seconds(15);
    std::size_t overall_burst = 30;
    Clock::duration overall_every = std::chrono::seconds(2);
    Clock::duration newcomer_window = Clock::duration::zero();
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    // The public order form: a guest's one order, then perhaps a second, always passes; the
    // first order of an address in an hour is never held back by the orders of others.
    static PostPacer public_orders();
    // A kitchen display marking its orders ready, several in a row when the kitchen is busy.
    // Per address only: a ready costs one indexed read, and its cloud pushes are coalesced, so
    // nothing shared needs a bound that a flood could fill for the venue's own display.
    static PostPacer kitchen_ready();

    struct Verdict {
        // Zero: admitted. Else how long until the next post of that client would be admitted
        // (nothing is counted then).
        Clock::duration wait = Clock::duration::zero();
        // Refused by the bound of all addresses together, not by the client's own.
        bool venue_wide = false;
        bool admitted() const { return wait == Clock::duration::zero(); }
    };

    // Counts one post of `client` (the peer address) when it may go on.
    Verdict take(const std::string& client);

    PostPacer() = default;
    PostPacer(const PostPacer& o)
        : burst(o.burst), every(o.every), overall_burst(o.overall_burst),
          overall_every(o.overall_every), newcomer_window(o.newcomer_window), now(o.now) {}

private:
    struct Entry {
        // The moment the address's allowance is whole again (the virtual time of the generic
        // cell rate algorithm): a post is admitted when that lies at most (burst - 1) x every
        // ahead.
        Clock::time_point due{};
        Clock::time_point last_admitted{};
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> clients_;
    std::size_t prune_at_ = 1024;
    Clock::time_point overall_due_{};
};

// Whole seconds to tell a refused client (at least 1), rounded up.
long long retry_seconds(PostPacer::Clock::duration wait);

// The answer to a paced post: 429 with Retry-After and {"error": `error`}, where "{}" in
// `error` stands for the seconds to wait.
http::Response paced_refusal(PostPacer::Clock::duration wait, std::string_view error);

}  // namespace korvel::app
