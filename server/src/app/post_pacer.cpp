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
    PostPacer p = paced(4, std::chrono::seconds(15), 30, std::chrono::seconds(2));
    p.newcomer_window = std::chrono::hours(1);
    return p;
}

PostPacer PostPacer::kitchen_ready() { return paced(20, std::chrono::seconds(2), 0, {}); }

PostPacer::Verdict PostPacer::take(const std::string& client) {
    std::lock_guard lk(mutex_);
    const Clock::time_point t = now();
    // Only admitted posts make entries. The ones whose allowance is whole again and that no
    // longer count as recent say nothing and go; the sweep runs again only once the map has
    // doubled, so a map of many live entries is not walked on every post.
    if (clients_.size() >= prune_at_) {
        std::erase_if(clients_, [&](const auto& kv) {
            return kv.second.due <= t && kv.second.last_admitted + newcomer_window <= t;
        });
        prune_at_ = std::max<std::size_t>(1024, 2 * clients_.size());
    }

    auto it = clients_.find(client);
    const bool known = it != clients_.end();
    const Clock::time_point own = known ? it->second.due : t;
    const bool newcomer = !known || it->second.last_admitted + newcomer_window <= t;
    const bool overall = overall_burst > 0 && !(newcomer_window > Clock::duration::zero() && newcomer);

    Verdict v;
    v.wait = wait_for(own, t, burst, every);
    if (v.wait > Clock::duration::zero()) return v;
    if (overall) {
        v.wait = wait_for(overall_due_, t, overall_burst, overall_every);
        v.venue_wide = v.wait > Clock::duration::zero();
        if (v.venue_wide) return v;
        overall_due_ = std::max(overall_due_, t) + overall_every;
    }
    Entry& e = clients_[client];
    e.due = std::max(own, t) + every;
    e.last_admitted = t;
    return v;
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
