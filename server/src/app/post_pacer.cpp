#include "app/post_pacer.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "records/json_write.hpp"

namespace korvel::app {

namespace {

using Clock = PostPacer::Clock;

// How long until a post is admitted by an allowance whole again at `due` (zero: now).
Clock::duration wait_for(Clock::time_point due, Clock::time_point t, std::size_t burst,
                         Clock::duration every) {
    const Clock::time_point start = std::max(due, t);
    const Clock::duration ahead = every * static_cast<long>(std::max<std::size_t>(burst, 1) - 1);
    return start - t > ahead ? start - t - ahead : Clock::duration::zero();
}

PostPacer paced(std::size_t burst, Clock::duration every, std::size_t overall_burst,
                Clock::duration overall_every) {
    PostPacer p;
    p.burst = burst;
    p.every = every;
    p.overall_burst = overall_burst;
    p.overall_every = overall_every;
    return p;
}

}  // namespace

PostPacer PostPacer::public_orders() {
    return paced(4, std::chrono::seconds(15), 30, std::chrono::seconds(2));
}

PostPacer PostPacer::kitchen_ready() {
    return paced(20, std::chrono::seconds(2), 60, std::chrono::milliseconds(200));
}

Clock::duration PostPacer::take(const std::string& client) {
    std::lock_guard lk(mutex_);
    const Clock::time_point t = now();
    // Only admitted posts make entries, and the overall allowance bounds those; the ones whose
    // allowance is whole again say nothing and go.
    if (due_.size() >= 1024) std::erase_if(due_, [&](const auto& kv) { return kv.second <= t; });

    auto it = due_.find(client);
    const Clock::time_point own = it != due_.end() ? it->second : t;
    const Clock::duration wait =
        std::max(wait_for(own, t, burst, every), wait_for(overall_due_, t, overall_burst, overall_every));
    if (wait > Clock::duration::zero()) return wait;
    due_[client] = std::max(own, t) + every;
    overall_due_ = std::max(overall_due_, t) + overall_every;
    return Clock::duration::zero();
}

long long retry_seconds(Clock::duration wait) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    return std::max<long long>(1, (ms + 999) / 1000);
}

http::Response paced_refusal(Clock::duration wait, std::string_view error) {
    const long long seconds = retry_seconds(wait);
    nlohmann::json body = {{"error", fmt::format(fmt::runtime(error), seconds)}};
    http::Response r = http::Response::json_text(records::dump_compact(body), 429);
    r.set_header("Retry-After", std::to_string(seconds));
    return r;
}

}  // namespace korvel::app
