#pragma once
// Pacing of the public posts that any device on the venue's network can make without a
// session (a guest's order, a kitchen display's "ready"): each client address may make
// `burst` posts at once and then one more every `every`; all addresses together `overall_burst`
// at once and then one every `overall_every`. A post beyond that is refused before any work.
// Shared by every worker: thread-safe.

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
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    // The public order form: a guest's one order, then perhaps a second, always passes.
    static PostPacer public_orders();
    // A kitchen display marking its orders ready, several in a row when the kitchen is busy.
    static PostPacer kitchen_ready();

    // Counts one post of `client` (the peer address) and returns zero when it may go on, else
    // how long until the next post of that client would be admitted (nothing is counted then).
    Clock::duration take(const std::string& client);

    PostPacer() = default;
    PostPacer(const PostPacer& o)
        : burst(o.burst), every(o.every), overall_burst(o.overall_burst),
          overall_every(o.overall_every), now(o.now) {}

private:
    // Per address the moment its allowance is whole again (the virtual time of the generic cell
    // rate algorithm): a post is admitted when that lies at most (burst - 1) x every ahead.
    std::mutex mutex_;
    std::unordered_map<std::string, Clock::time_point> due_;
    Clock::time_point overall_due_{};
};

// Whole seconds to tell a refused client (at least 1), rounded up.
long long retry_seconds(PostPacer::Clock::duration wait);

// The answer to a paced post: 429 with Retry-After and {"error": `error`}, where "{}" in
// `error` stands for the seconds to wait.
http::Response paced_refusal(PostPacer::Clock::duration wait, std::string_view error);

}  // namespace korvel::app
