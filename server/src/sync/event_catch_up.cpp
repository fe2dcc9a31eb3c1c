/*
 * Fetches the events that a business's other installations sent to the cloud, page by page, and
 * records them in its database. CatchUpRun holds the position: page_url asks for what follows it,
 * the caller makes the request, and take records the answer, moves the position and says whether
 * to ask again. Three drivers use that pair: a blocking loop, a sign-in step that may hand the
 * rest to the background, and a coroutine whose requests run on a thread pool.
 */
#include "sync/event_catch_up.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "db/cloud_events.hpp"
#include "db/storefront.hpp"
#include "records/json_read.hpp"
#include "sync/cloud_runtime.hpp"
#include "util/log.hpp"

namespace korvel::sync {

namespace asio = boost::asio;

CatchUpRun::CatchUpRun(std::string base, std::string slug, std::string token, db::Db db,
                       app::EventSender events)
    : base_(std::move(base)), slug_(std::move(slug)), db_(std::move(db)),
      events_(std::move(events)) {
    set_sync_token_header(headers_, token);
    // Reads through the member, because the parameter db was already moved from in the initializer
    // list.
    position_ = db::last_cloud_event_id(db_);
}

// Built anew for each request, since take moves the position: after a page that reached 170, the
// next URL asks for after_id=170.
std::string CatchUpRun::page_url() const {
    return base_ + "/v1/venues/" + accounts::slug_url_segment(slug_) +
           "/events?after_id=" + std::to_string(position_) + "&limit=" +
           std::to_string(db::kCloudEventPageLimit);
}

bool CatchUpRun::take(const CloudResult& result) {
    if (!result.ok()) return false;
    // With exceptions off, a malformed body gives a discarded value instead of a throw.
    nlohmann::json page = nlohmann::json::parse(result.answer->body, nullptr, false);
    const nlohmann::json* events = records::json_member(&page, "events");
    if (events && events->is_array()) {
        // What the cloud holds tells a new installation whether another one serves the
        // business already (and takes its storefront orders).
        std::vector<std::string> ids;
        for (const auto& e : *events)
            ids.push_back(records::json_text_or(&e, "event_id", ""));
        db::choose_storefront_intake(db_, ids);
    }
    // Checked after the intake choice, so an empty events array still reaches that choice before
    // it ends the run.
    if (!records::json_nonempty_array(events)) return false;

    std::int64_t reached = 0;
    try {
        reached = db::apply_cloud_events(db_, events->get_ref<const nlohmann::json::array_t&>());
    } catch (const db::DbError& e) {
        // The page stays unrecorded and is asked for again by the next run.
        util::logger(util::kLogSync)
            ->warn("Cloud events of {} after {} not recorded: {}", slug_, position_, e.what());
        return false;
    }
    // Without progress the next request would be the same one again, so a cloud that keeps
    // answering has_more could hold the run in an endless loop.
    if (reached <= position_) return false;
    position_ = reached;
    if (events_) events_->send("sync_updated");
    // A page longer than asked for was only recorded in part: the rest comes with the next.
    if (events->size() > db::kCloudEventPageLimit) return true;
    const nlohmann::json* more = records::json_member(&page, "has_more");
    // A missing has_more counts as no further page.
    return records::json_flag(more).value_or(false);
}

void catch_up_cloud_events(const CloudHttpClient& client, const std::string& base,
                           const std::string& slug, const std::string& token, const db::Db& db,
                           const app::EventSender& events) {
    CatchUpRun run(base, slug, token, db, events);
    // The gap is slept after a page that asks for another one, so the last page adds no delay.
    while (run.take(client.get(run.page_url(), run.headers())))
        std::this_thread::sleep_for(kCatchUpPageGap);
}

namespace {

// The business databases whose sign-in left a catch-up running in the background.
struct BackgroundCatchUps {
    std::mutex mu;
    std::set<const void*> running;
};

BackgroundCatchUps& background_catch_ups() {
    static auto* b = new BackgroundCatchUps;  // never destroyed, like the pool that runs them
    return *b;
}

asio::awaitable<void> background_catch_up(std::string base, std::string slug, std::string token,
                                          db::Db db, app::EventSender events) {
    // The connection's address identifies the business database in the running set. The db
    // parameter lives until this coroutine ends, which keeps the connection while its key is
    // registered.
    const void* key = db.conn.get();
    try {
        // slug and db are copied, not moved: the error log still needs the slug, and db must
        // outlast the key.
        co_await catch_up_cloud_events_task(cloud_http_client(), std::move(base), slug,
                                            std::move(token), db, std::move(events),
                                            background_cloud_pool(), {});
    } catch (const std::exception& e) {
        util::logger(util::kLogSync)->error("Event catch-up of {} failed: {}", slug, e.what());
    }
    // Reached after a failure too, since the catch above swallows it; a key left behind would
    // block later background runs for this database.
    BackgroundCatchUps& b = background_catch_ups();
    std::lock_guard<std::mutex> l(b.mu);
    b.running.erase(key);
}

}  // namespace

void catch_up_at_sign_in(const CloudHttpClient& client, const std::string& base,
                         const std::string& slug, const std::string& token, const db::Db& db,
                         const app::EventSender& events) {
    bool more = false;
    try {
        CatchUpRun run(base, slug, token, db, events);
        more = run.take(client.get(run.page_url(), run.headers()));
    } catch (const std::exception& e) {
        util::logger(util::kLogSync)->error("Event catch-up of {} failed: {}", slug, e.what());
        return;
    }
    if (!more) return;
    {
        BackgroundCatchUps& b = background_catch_ups();
        std::lock_guard<std::mutex> l(b.mu);
        // Registered before the spawn and under the lock, so two sign-ins at the same moment
        // cannot both start a run.
        if (!b.running.insert(db.conn.get()).second) return;  // one is under way already
    }
    // Its strand keeps the run's steps in order on the pool; the gaps hold no thread.
    asio::co_spawn(asio::make_strand(background_cloud_pool()),
                   background_catch_up(base, slug, token, db, events), asio::detached);
}

asio::awaitable<void> catch_up_cloud_events_task(CloudHttpClient client, std::string base,
                                                 std::string slug, std::string token, db::Db db,
                                                 app::EventSender events,
                                                 asio::thread_pool& blocking,
                                                 std::function<bool()> stopping) {
    // Shared with the page lambda, so the run stays alive while a pool thread works on it. Each
    // page is awaited before the next starts, so take never overlaps itself.
    auto run = std::make_shared<CatchUpRun>(std::move(base), std::move(slug), std::move(token),
                                            std::move(db), std::move(events));
    asio::steady_timer gap(co_await asio::this_coro::executor);
    for (;;) {
        if (stopping && stopping()) co_return;
        // Named: GCC 12 destroys temporaries of a co_await expression twice.
        auto page = [client, run] { return run->take(client.get(run->page_url(), run->headers())); };
        bool more = co_await run_blocking(blocking, std::move(page));
        if (!more) co_return;
        // The gap in short steps, so that a stop never waits it out.
        const auto until = std::chrono::steady_clock::now() + kCatchUpPageGap;
        // The 2 s gap takes about twenty waits of 100 ms, so a stop is noticed within roughly one
        // of them.
        while (std::chrono::steady_clock::now() < until) {
            if (stopping && stopping()) co_return;
            gap.expires_after(std::chrono::milliseconds(100));
            boost::system::error_code ec;
            // A wait that ends with an error fills ec instead of throwing; the clock decides when
            // the gap is over.
            co_await gap.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }
}

}  // namespace korvel::sync
