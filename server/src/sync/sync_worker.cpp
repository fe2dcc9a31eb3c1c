#include "sync/sync_worker.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>

#include "accounts/registry.hpp"
#include "sync/cloud_runtime.hpp"
#include "sync/cloud_tasks.hpp"
#include "sync/config_pull.hpp"
#include "sync/config_push.hpp"
#include "records/json_write.hpp"
#include "util/env.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvel::sync {

namespace asio = boost::asio;
using std::chrono::seconds;

std::string sync_batch_text(std::string_view slug, std::string_view client_version,
                            const std::vector<db::OutboxEvent>& events) {
    std::string out;
    out.reserve(96 + 220 * events.size());
    out += "{\"venue_id\":";
    records::append_json_string(out, slug);
    out += ",\"client_version\":";
    records::append_json_string(out, client_version);
    out += ",\"events\":[";
    bool first = true;
    for (const auto& e : events) {
        if (!first) out.push_back(',');
        first = false;
        out += "{\"event_id\":";
        records::append_json_string(out, e.event_id);
        out += ",\"event_type\":";
        records::append_json_string(out, e.event_type);
        out += ",\"payload\":";
        std::string_view payload = util::trim(e.payload_json);
        if (!payload.empty() && (payload.front() == '{' || payload.front() == '[')) {
            out += payload;
        } else {
            out += "null";
        }
        out += ",\"created_at\":";
        records::append_json_string(out, e.created_at);
        out.push_back('}');
    }
    out += "]}";
    return out;
}

std::string client_version_from_env() {
    return util::env_var("KORVEL_CLIENT_VERSION").value_or("0.3.0");
}

namespace {

// The messages that announce new outbox work (a queued configuration change among them).
bool is_trigger(const std::string& m) {
    return m == "logged_in" || m == "sync_needed" || m == "order_closed" ||
           m == "order_refunded" || m == "config_patch";
}

}  // namespace

// The bus calls a wake on the sender's thread, possibly while the worker is going away; the
// gate lets the worker disarm it under a lock before its runtime ends.
struct SyncWorker::WakeGate {
    std::mutex mu;
    std::function<void()> fire;
};

SyncWorker::SyncWorker(SyncWorkerSetup setup, asio::thread_pool& blocking)
    : setup_(std::move(setup)), blocking_(blocking), gate_(std::make_shared<WakeGate>()) {
    base_ = cloud_base(setup_.state->cloud_api_url);
    sync_url_ = base_ + "/v1/sync";
    health_url_ = base_ + "/health";
}

SyncWorker::~SyncWorker() { drop_subscription(); }

void SyncWorker::drop_subscription() {
    {
        std::lock_guard<std::mutex> l(gate_->mu);
        gate_->fire = nullptr;
    }
    sub_.reset();
}

void SyncWorker::set_online(bool value) {
    const auto& flag = setup_.state->sync.online;
    if (!flag) return;
    if (flag->exchange(value) != value && setup_.state->events) {
        setup_.state->events->send("sync_updated");
    }
}

std::chrono::seconds SyncWorker::next_wait() const {
    if (setup_.state->sync.is_online()) return seconds(kOnlineWait);
    return seconds(std::min(backoff_, kMaxOfflineWait));
}

asio::awaitable<CloudResult> SyncWorker::call(std::function<CloudResult()> request) {
    CloudResult r = co_await run_blocking(blocking_, std::move(request));
    co_return r;
}

asio::awaitable<void> SyncWorker::start() {
    util::logger(util::kLogSync)->info("Cloud API sync worker active -> {}", sync_url_);
    if (setup_.hooks.start_event_stream) setup_.hooks.start_event_stream();

    std::function<CloudResult()> request = [client = setup_.client, url = health_url_] {
        return client.get(url, {}, BodyLimit::none());
    };
    CloudResult health = co_await call(std::move(request));
    const bool online = health.accepted();
    set_online(online);

    if (online && setup_.hooks.startup_pulls) {
        auto preferred = accounts::preferred_sync_account(setup_.state->accounts,
                                                          setup_.venue_id);
        if (preferred) co_await setup_.hooks.startup_pulls(*preferred);
    }

    if (setup_.state->events) sub_ = setup_.state->events->subscribe();
    backoff_ = kInitialBackoff;
    last_probe_ = setup_.now();
}

std::optional<db::Db> SyncWorker::open_business(const accounts::SyncAccount& account) {
    const app::AppState& st = *setup_.state;
    try {
        return accounts::business_db_for_slug(st.accounts, st.business_dbs, st.data_dir,
                                              account.first, st.db);
    } catch (const db::DbError&) {
        // Logged by the registry. The default database's rows are not this business's
        // to send, so the business waits for a later run.
        return std::nullopt;
    }
}

asio::awaitable<bool> SyncWorker::push_outbox(const accounts::SyncAccount& account,
                                              const db::Db& db, bool probe_when_idle) {
    const app::AppState& st = *setup_.state;
    std::vector<db::OutboxEvent> events;
    try {
        auto conn = db::lock_conn(db);
        events = db::list_unsynced_events(*conn, kBatchLimit);
    } catch (const std::exception& e) {
        util::logger(util::kLogSync)->warn("Failed reading sync_outbox: {}", e.what());
        co_return false;
    }

    if (events.empty()) {
        backoff_ = kInitialBackoff;
        if (!probe_when_idle) co_return false;
        const auto now = setup_.now();
        if (now < last_probe_) co_return false;  // the clock went back: no probe this time
        const auto every = seconds(st.sync.is_online() ? kOnlineProbeEvery
                                                       : kOfflineProbeEvery);
        if (now - last_probe_ >= every) co_await probe(account, db);
        co_return false;
    }
    const bool full = events.size() >= static_cast<std::size_t>(kBatchLimit);
    const bool sent = co_await push(account, db, events);
    co_return sent && full;
}

asio::awaitable<void> SyncWorker::run_once() {
    const app::AppState& st = *setup_.state;
    draining_.clear();
    std::vector<accounts::SyncAccount> list = accounts::sync_accounts(st.accounts);
    if (list.empty()) co_return;
    const bool catch_up =
        setup_.hooks.periodic_catch_up_due && setup_.hooks.periodic_catch_up_due();

    for (const auto& account : list) {
        if (stopping_) co_return;
        std::optional<db::Db> db = open_business(account);
        if (!db) continue;
        if (catch_up && setup_.hooks.start_periodic_catch_up) {
            setup_.hooks.start_periodic_catch_up(account, *db);
        }
        // Settings changes whose push never reached the cloud (the process ended first) are
        // marked in the database; they go now, before the cloud's copy can be applied over
        // them. Pushes already under way carry them themselves.
        if (!config_pushes_under_way(*db))
            push_marked_sections_first(*db, base_, account.first, account.second, st.events, {});
        if (co_await push_outbox(account, *db, true)) draining_.push_back(account);
    }
}

asio::awaitable<void> SyncWorker::drain_backlog() {
    // A till back from an outage holds hundreds of rows; at one batch per wait it would take
    // many minutes to catch up. Only the businesses whose last batch went through are run
    // again, so a failing one keeps its back-off and the others are not held behind it.
    while (!stopping_ && !draining_.empty()) {
        std::vector<accounts::SyncAccount> again;
        for (const auto& account : draining_) {
            if (stopping_) co_return;
            std::optional<db::Db> db = open_business(account);
            if (!db) continue;
            if (co_await push_outbox(account, *db, false)) again.push_back(account);
        }
        draining_ = std::move(again);
    }
}

asio::awaitable<void> SyncWorker::probe(const accounts::SyncAccount& account,
                                        const db::Db& db) {
    std::string url = health_url_ + "?venue_id=" + accounts::slug_url_segment(account.first);
    // The body is kept (within the JSON limit) for the configuration version it may carry.
    std::function<CloudResult()> request = [client = setup_.client, url] {
        return client.get(url, {}, BodyLimit::json());
    };
    CloudResult r = co_await call(std::move(request));
    const bool online = r.accepted();
    if (online && r.answer && setup_.hooks.on_health_answer) {
        co_await setup_.hooks.on_health_answer(account, db, r.answer->body);
    }
    set_online(online);
    last_probe_ = setup_.now();
}

asio::awaitable<bool> SyncWorker::push(const accounts::SyncAccount& account, const db::Db& db,
                                       const std::vector<db::OutboxEvent>& events) {
    auto out = util::logger(util::kLogSyncOutbox);
    std::string body = sync_batch_text(account.first, setup_.client_version, events);
    std::vector<std::string> headers;
    set_sync_token_header(headers, account.second);
    std::function<CloudResult()> request = [client = setup_.client, url = sync_url_,
                                            body = std::move(body),
                                            headers = std::move(headers)] {
        return client.post_json(url, body, headers, BodyLimit::none());
    };
    CloudResult r = co_await call(std::move(request));

    bool ok = false;
    bool all_marked = false;
    if (r.too_large) {
        // An answer too large to be believed; the client has logged it, the rows stay unsynced.
    } else if (r.no_answer()) {
        out->warn("Cloud API unreachable (staying offline-safe): {}", r.error);
    } else if (!r.accepted()) {
        out->warn("Cloud API sync returned HTTP {}", status_with_reason(r.status));
    } else {
        ok = true;
        all_marked = true;
        try {
            auto conn = db::lock_conn(db);
            for (const auto& e : events) db::mark_event_synced(*conn, e.id);
        } catch (const std::exception& e) {
            all_marked = false;
            out->warn("Failed marking events synced: {}", e.what());
        }
        if (all_marked) {
            out->info("Synced {} event(s) to cloud API", events.size());
            if (setup_.state->events) setup_.state->events->send("sync_updated");
        }
    }

    set_online(ok);
    last_probe_ = setup_.now();
    backoff_ = ok ? kInitialBackoff : std::min(backoff_ * 2, kMaxBackoff);
    co_return all_marked;
}

void SyncWorker::ensure_timer(const asio::any_io_executor& ex) {
    if (timer_) return;
    timer_ = std::make_shared<asio::steady_timer>(ex);
    std::lock_guard<std::mutex> l(gate_->mu);
    gate_->fire = [ex, t = std::weak_ptr<asio::steady_timer>(timer_)] {
        asio::post(ex, [t] {
            if (auto timer = t.lock()) timer->cancel();
        });
    };
}

asio::awaitable<bool> SyncWorker::wait_for_run() {
    ensure_timer(co_await asio::this_coro::executor);
    // One deadline for the whole wait: only a trigger or a lag ends it early; any other
    // message is read and the wait goes on towards the same deadline, so a busy bus can
    // never hold a probe or a retry back.
    const auto deadline = std::chrono::steady_clock::now() + next_wait();
    for (;;) {
        if (stopping_) co_return false;
        if (sub_) {
            app::EventRecv got = sub_->recv_or_arm([g = gate_] {
                std::lock_guard<std::mutex> l(g->mu);
                if (g->fire) g->fire();
            });
            if (got.status == app::RecvStatus::message) {
                if (is_trigger(got.message)) co_return true;
                continue;  // read the next one, or arm again
            }
            if (got.status == app::RecvStatus::lagged) co_return true;
            if (got.status == app::RecvStatus::closed) {
                // Nothing more will come; the waits go on by the clock alone.
                sub_.reset();
                co_return true;
            }
        }
        timer_->expires_at(deadline);
        boost::system::error_code ec;
        co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (stopping_) co_return false;
        if (!ec) co_return true;  // the wait passed
        // Woken by the bus: read what came.
    }
}

asio::awaitable<void> SyncWorker::pause_after_failure() {
    // Not cut short by the bus: a run that fails on every trigger must not spin.
    ensure_timer(co_await asio::this_coro::executor);
    const auto until = std::chrono::steady_clock::now() + seconds(std::min(backoff_, kMaxOfflineWait));
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
        // The bus wake cancels the timer too; only stop() or the time ends this pause.
        timer_->expires_at(until);
        boost::system::error_code ec;
        co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

asio::awaitable<bool> SyncWorker::guarded(asio::awaitable<void> step) {
    const char* what = "unknown error";
    std::string text;
    try {
        co_await std::move(step);
        co_return false;
    } catch (const std::exception& e) {
        text = e.what();
        what = text.c_str();
    } catch (...) {
    }
    util::logger(util::kLogSync)->error("Sync worker run failed: {}", what);
    co_return true;
}

asio::awaitable<void> SyncWorker::loop() {
    auto self = shared_from_this();
    // A fault in one run (a database or hook throwing) must not end outbox pushing until the
    // next restart: it is logged, the worker waits its back-off and goes on.
    bool fault = co_await guarded(start());
    if (fault && !sub_ && setup_.state->events) sub_ = setup_.state->events->subscribe();
    // The first run comes right after the start: rows left unsent by the last process (a
    // restart, a crash) go out now, not after the first wait.
    bool first = !fault;
    while (!stopping_) {
        if (fault) {
            co_await pause_after_failure();
            if (stopping_) break;
        }
        if (!first && !co_await wait_for_run()) break;
        first = false;
        fault = co_await guarded(run_once());
        if (!fault && !stopping_) fault = co_await guarded(drain_backlog());
    }
    drop_subscription();
}

void SyncWorker::stop() {
    stopping_ = true;
    if (timer_) timer_->cancel();
}

std::shared_ptr<SyncWorker> spawn_sync_worker(CloudRuntime& runtime,
                                              std::shared_ptr<const app::AppState> state,
                                              std::string venue_id) {
    SyncWorkerSetup setup;
    setup.state = std::move(state);
    setup.venue_id = std::move(venue_id);
    setup.client_version = client_version_from_env();
    setup.client = cloud_http_client();
    setup.hooks.on_health_answer =
        health_config_pull(setup.state, setup.client, runtime.blocking());

    CloudTasksSetup tasks_setup;
    tasks_setup.state = setup.state;
    tasks_setup.venue_id = setup.venue_id;
    tasks_setup.client = setup.client;
    tasks_setup.executor = runtime.context().get_executor();
    tasks_setup.blocking = &runtime.blocking();
    tasks_setup.pull_venue_config = [state = setup.state, client = setup.client](
                                        const accounts::SyncAccount& account, const db::Db& db) {
        pull_venue_config(client, db, cloud_base(state->cloud_api_url), account.first,
                          account.second, state->events);
    };
    auto tasks = std::make_shared<CloudTasks>(std::move(tasks_setup));
    tasks->install(setup.hooks);
    runtime.on_stop([tasks] { tasks->stop(); });
    auto worker = std::make_shared<SyncWorker>(std::move(setup), runtime.blocking());
    runtime.on_stop([worker] { worker->stop(); });
    asio::co_spawn(runtime.context(), worker->loop(), asio::detached);
    return worker;
}

}  // namespace korvel::sync
