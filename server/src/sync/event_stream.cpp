#include "sync/event_stream.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "accounts/registry.hpp"
#include "db/outbox.hpp"
#include "sync/cloud_runtime.hpp"
#include "sync/storefront_pull.hpp"
#include "util/trim.hpp"

namespace korvel::sync {

namespace asio = boost::asio;

StreamTriggers stream_triggers(std::string_view piece) {
    StreamTriggers t;
    t.storefront = piece.find("storefront_order") != std::string_view::npos;
    t.config = piece.find("config_updated") != std::string_view::npos ||
               piece.find("config_version") != std::string_view::npos;
    return t;
}

EventStream::EventStream(EventStreamSetup setup)
    : setup_(std::move(setup)), base_(cloud_base(setup_.state->cloud_api_url)) {}

void EventStream::stop() {
    stopping_ = true;
    if (auto t = timer_) asio::post(t->get_executor(), [t] { t->cancel(); });
}

asio::awaitable<void> EventStream::run() {
    auto self = shared_from_this();
    timer_ = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    while (!stopping_) {
        std::chrono::milliseconds wait = setup_.timings.reconnect;
        auto account = accounts::preferred_sync_account(setup_.state->accounts, setup_.venue_id);
        if (!account) {
            wait = setup_.timings.no_business;
        } else if (util::trim(account->second).empty()) {
            wait = setup_.timings.blank_token;
        } else {
            co_await run_blocking(*setup_.blocking, [self, a = *account] {
                self->stream_once(a);
                return true;
            });
        }
        if (stopping_) break;
        timer_->expires_after(wait);
        boost::system::error_code ec;
        co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

void EventStream::react(const accounts::SyncAccount& account, StreamTriggers t) {
    if (!t.storefront && !t.config) return;
    const app::AppState& st = *setup_.state;
    // The business's database is resolved for each trigger and let go when the pull ends.
    auto resolve = [&]() -> std::optional<db::Db> {
        try {
            return accounts::business_db_for_slug(st.accounts, st.business_dbs, st.data_dir,
                                                  account.first, st.db);
        } catch (const db::DbError&) {
            return std::nullopt;  // logged by the registry
        }
    };
    if (t.storefront) {
        if (auto db = resolve())
            pull_storefront_orders(setup_.pulls, base_, account.first, account.second, *db,
                                   st.events);
    }
    if (t.config && setup_.pull_venue_config) {
        auto db = resolve();
        if (!db) return;
        bool waiting = false;
        try {
            auto conn = db::lock_conn(*db);
            waiting = db::count_unsynced_config_patches(*conn) > 0;
        } catch (const db::DbError&) {
        }
        if (!waiting) setup_.pull_venue_config(account, *db);
    }
}

void EventStream::stream_once(const accounts::SyncAccount& account) {
    ++attempts_;
    std::vector<std::string> headers;
    set_sync_token_header(headers, account.second);
    const std::string url =
        base_ + "/v1/venues/" + accounts::slug_url_segment(account.first) + "/stream";
    CloudResult r = setup_.pulls.get(url, headers);
    if (!r.answer || r.answer->status < 200 || r.answer->status > 299) return;
    react(account, stream_triggers(r.answer->body));
}

}  // namespace korvel::sync
