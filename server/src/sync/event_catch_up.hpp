#pragma once
// The catch-up of the events that the business's other installations sent to the cloud: page
// after page of GET /v1/venues/{slug}/events?after_id={position}&limit=50, each page recorded
// by db::apply_cloud_events, 2 s between pages. A run ends quietly on any failure; the stored
// position makes the next run continue where this one stopped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/events.hpp"
#include "db/db.hpp"
#include "sync/cloud_http.hpp"

namespace korvel::sync {

// The gap between two pages of one run.
inline constexpr std::chrono::seconds kCatchUpPageGap{2};

// One run's position and requests, apart from how it waits: the blocking run (sign-in) and the
// run on the cloud runtime share it.
class CatchUpRun {
public:
    // Reads the stored position (0 when unreadable). `base` has no trailing "/"; the token is
    // sent as given.
    CatchUpRun(std::string base, std::string slug, std::string token, db::Db db,
               app::EventSender events);

    std::string page_url() const;
    const std::vector<std::string>& headers() const { return headers_; }
    std::int64_t position() const { return position_; }

    // Records the answer to page_url(). True when a further page is to be fetched (after the
    // gap); false ends the run: no answer, a status outside 2xx, a body without events, a
    // failed page, no progress, or no more pages. Sends "sync_updated" after each page that
    // moved the position. Takes the connection lock; call it where blocking is allowed.
    bool take(const CloudResult& result);

private:
    std::string base_, slug_;
    db::Db db_;
    app::EventSender events_;
    std::vector<std::string> headers_;
    std::int64_t position_ = 0;
};

// A whole run on the calling thread, sleeping between pages (the business sign-in, which
// waits for it). Never throws.
void catch_up_cloud_events(const CloudHttpClient& client, const std::string& base,
                           const std::string& slug, const std::string& token, const db::Db& db,
                           const app::EventSender& events);

// The sign-in's catch-up: one page on the calling thread with `client` (the sign-in waits for
// it, at most the client's time-out), and, when more waits, the rest of the run in the
// background on the shared cloud client, 2 s between pages as ever. At most one such
// background run per business database; one already under way takes the rest. Never throws.
void catch_up_at_sign_in(const CloudHttpClient& client, const std::string& base,
                         const std::string& slug, const std::string& token, const db::Db& db,
                         const app::EventSender& events);

// The same run as a task of the cloud runtime: requests and page writes go to `blocking`, the
// gap is a timer on the caller's executor. `stopping` is polled before every page and through
// the gap, so that a long backlog does not hold up the runtime's stop.
boost::asio::awaitable<void> catch_up_cloud_events_task(CloudHttpClient client, std::string base,
                                                        std::string slug, std::string token,
                                                        db::Db db, app::EventSender events,
                                                        boost::asio::thread_pool& blocking,
                                                        std::function<bool()> stopping);

}  // namespace korvel::sync
