#include "sync/config_push.hpp"

#include <boost/asio/post.hpp>

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "accounts/registry.hpp"
#include "accounts/signin.hpp"
#include "accounts/store.hpp"
#include "app/state.hpp"
#include "db/config_marks.hpp"
#include "db/config_sync.hpp"
#include "records/json_read.hpp"
#include "sync/cloud_runtime.hpp"
#include "sync/config_merge.hpp"
#include "sync/config_pull.hpp"
#include "util/log.hpp"
#include "util/time.hpp"
#include "util/trim.hpp"

namespace korvel::sync {

namespace {

// Queues the section as the database holds it now as a "config_patch" row and tells the worker
// and the pages. A section that cannot be read is not queued in place of the real one.
void queue_push(const ConfigPush& p, const char* why) {
    auto log = util::logger(util::kLogSyncConfig);
    auto data = db::build_config_section(p.db, p.section);
    if (!data) {
        log->warn("Config push of {} for {} {} and the section could not be read to queue it",
                  p.section, p.slug, why);
    } else {
        try {
            db::queue_config_patch(p.db, p.section, *data, util::now_utc_rfc3339());
            if (p.events) p.events->send("config_patch");
        } catch (const db::DbError& e) {
            log->warn("Failed queueing config push of {} for {}: {}", p.section, p.slug, e.what());
        }
    }
    if (p.events) p.events->send("sync_updated");
}

// The pushes waiting for each business database, keyed by its connection. One push of a
// business is under way at a time; each finished push posts the next one, so businesses take
// turns on the pool's threads.
struct PushQueues {
    struct Queue {
        std::deque<ConfigPush> waiting;
        // A pull put off while these pushes go out, run once the last has finished.
        std::function<void()> then;
    };
    std::mutex mu;
    std::map<const void*, Queue> by_db;  // present while a push of that database is under way
};

PushQueues& push_queues() {
    static auto* q = new PushQueues;  // never destroyed, like the pool that works it
    return *q;
}

// A pull that waited for the pushes; whatever it throws is logged, the push threads go on.
void run_guarded(const std::function<void()>& then, const ConfigPush& p) {
    try {
        then();
    } catch (const std::exception& e) {
        util::logger(util::kLogSyncConfig)
            ->error("Config pull of {} after its pushes failed: {}", p.slug, e.what());
    } catch (...) {
        util::logger(util::kLogSyncConfig)
            ->error("Config pull of {} after its pushes failed", p.slug);
    }
}

void send_next(const void* key, ConfigPush p) {
    try {
        push_config_section(cloud_http_client(), p);
    } catch (const std::exception& e) {
        util::logger(util::kLogSyncConfig)
            ->error("Config push of {} for {} failed: {}", p.section, p.slug, e.what());
    } catch (...) {
        util::logger(util::kLogSyncConfig)
            ->error("Config push of {} for {} failed", p.section, p.slug);
    }
    PushQueues& q = push_queues();
    std::unique_lock<std::mutex> l(q.mu);
    auto it = q.by_db.find(key);
    if (it->second.waiting.empty()) {
        std::function<void()> then = std::move(it->second.then);
        q.by_db.erase(it);
        l.unlock();
        if (then) run_guarded(then, p);
        return;
    }
    ConfigPush next = std::move(it->second.waiting.front());
    it->second.waiting.pop_front();
    boost::asio::post(config_push_pool(),
                      [key, next = std::move(next)]() mutable { send_next(key, std::move(next)); });
}

// Queues a push; the caller holds the queues' lock.
void enqueue_locked(PushQueues& q, ConfigPush p) {
    const void* key = p.db.conn.get();
    auto [it, idle] = q.by_db.try_emplace(key);
    if (idle) {
        boost::asio::post(config_push_pool(),
                          [key, p = std::move(p)]() mutable { send_next(key, std::move(p)); });
        return;
    }
    // A waiting push of the same section reads it when it is sent, so it carries this change
    // too; it takes the newer captured state and keeps its place.
    for (ConfigPush& w : it->second.waiting) {
        if (w.section == p.section) {
            w = std::move(p);
            return;
        }
    }
    it->second.waiting.push_back(std::move(p));
}

void enqueue(ConfigPush p) {
    PushQueues& q = push_queues();
    std::lock_guard<std::mutex> l(q.mu);
    enqueue_locked(q, std::move(p));
}

std::optional<nlohmann::json> json_body(const CloudResult& r) {
    if (!r.ok()) return std::nullopt;
    auto doc = nlohmann::json::parse(r.answer->body, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

std::optional<std::int64_t> answered_version(const nlohmann::json& doc) {
    return records::json_int64(records::json_member(&doc, "config_version"));
}

// What the cloud holds of the section when its configuration is newer than the one applied
// here. The health answer tells the version cheaply; only when it is ahead (or says nothing)
// is the whole configuration read. `ahead` false: push the local section as it is.
struct CloudCopy {
    bool ahead = false;
    nlohmann::json section;
    std::optional<std::int64_t> version;  // the cloud's, when it told it
};

CloudCopy cloud_copy(const CloudHttpClient& client, const ConfigPush& p, const std::string& url,
                     const std::vector<std::string>& headers) {
    const std::int64_t local = db::get_config_version(p.db);
    if (auto health = json_body(client.get(p.base + "/health?venue_id=" +
                                           accounts::slug_url_segment(p.slug)))) {
        if (auto v = answered_version(*health); v && *v <= local) return {false, {}, v};
    }
    auto doc = json_body(client.get(url, headers, BodyLimit::config()));
    if (!doc) return {};
    const auto version = answered_version(*doc);
    if (version.value_or(0) <= local) return {false, {}, version};
    const nlohmann::json* config = records::json_member(&*doc, "venue_config");
    const nlohmann::json* section = records::json_member(config, p.section.c_str());
    return {true, section ? *section : nlohmann::json(), version};
}

// After a merged push the cloud holds rows this database does not: the configuration is
// pulled once the business's pushes are done.
void pull_after_pushes(const ConfigPush& p) {
    auto pull = [p] {
        pull_venue_config(cloud_http_client(), p.db, p.base, p.slug, p.sync_token, p.events);
    };
    {
        PushQueues& q = push_queues();
        std::lock_guard<std::mutex> l(q.mu);
        auto it = q.by_db.find(p.db.conn.get());
        if (it != q.by_db.end()) {
            if (!it->second.then) it->second.then = std::move(pull);
            return;
        }
    }
    pull();
}

}  // namespace

void push_config_section(const CloudHttpClient& client, const ConfigPush& p) {
    // An earlier change still waits in the outbox: a request now could reach the cloud before
    // it, and the older copy sent after would undo this one there. Queued behind it, both go
    // in order with the worker's next batch.
    if (db::count_pending_config_patches(p.db)) return queue_push(p, "waits behind a queued change");

    // The marks read before the section is built: a change made after this read keeps its
    // mark through this push, also when the section built below already holds it.
    const db::SectionMarks marks = db::read_section_marks(p.db, p.section);
    auto data = db::build_config_section(p.db, p.section);
    if (!data) {
        // An unreadable section is never sent in place of the real one.
        util::logger(util::kLogSyncConfig)
            ->warn("Config push of {} for {} not sent: the section could not be read", p.section,
                   p.slug);
        return;
    }
    const std::string url = p.base + "/v1/venues/" + accounts::slug_url_segment(p.slug) + "/config";
    std::vector<std::string> headers;
    set_sync_token_header(headers, p.sync_token);

    // Another installation may have pushed since the copy applied here: its rows would go if
    // this section went as it stands. This installation's own changes are put back on the
    // cloud's copy instead. A cloud that cannot tell its copy takes the section as it stands.
    const CloudCopy cloud = cloud_copy(client, p, url, headers);
    if (cloud.ahead) *data = merge_config_section(p.section, cloud.section, *data, marks.rows);
    CloudResult r = client.patch_json(url, db::config_patch_text(p.section, *data), headers);

    // A 2xx status is the cloud's acceptance, also when the answer's body then broke off; only
    // a body read whole can give the version.
    if (r.headers_arrived && r.status >= 200 && r.status <= 299) {
        db::clear_section_marks(p.db, p.section, marks.up_to);
        if (p.online && !p.online->exchange(true) && p.events) p.events->send("sync_updated");
        if (cloud.ahead) {
            // The version answered holds rows this database has not applied yet; it is stored
            // by the pull that applies them.
            pull_after_pushes(p);
        } else if (r.answer) {
            const auto answer = nlohmann::json::parse(r.answer->body, nullptr, false);
            if (auto v = answered_version(answer)) {
                db::set_config_version(p.db, *v);
                // More than this push's step since the version read before it: another
                // installation pushed in between, and its rows are not here yet.
                if (cloud.version && *v > *cloud.version + 1) pull_after_pushes(p);
            }
        }
        return;
    }
    // The row carries the section as it is now: a later change made while this push was on
    // the network is then not overwritten by the older copy when the row is sent.
    queue_push(p, "failed");
}

bool defer_until_pushes_done(const db::Db& db, std::function<void()> then) {
    PushQueues& q = push_queues();
    std::lock_guard<std::mutex> l(q.mu);
    auto it = q.by_db.find(db.conn.get());
    if (it == q.by_db.end()) return false;
    it->second.then = std::move(then);
    return true;
}

bool push_marked_sections_first(const db::Db& db, const std::string& base,
                                const std::string& slug, const std::string& token,
                                const app::EventSender& events, std::function<void()> then) {
    std::vector<std::string> sections = db::marked_config_sections(db);
    if (sections.empty()) return false;
    // Rows that wait in the outbox go first, with the worker's batch; a push now would only
    // queue one more behind them. Nothing is applied meanwhile (the apply refuses over marks).
    if (db::count_pending_config_patches(db)) return true;
    const std::string trimmed = util::trimmed(token);
    if (trimmed.empty()) return true;
    PushQueues& q = push_queues();
    std::lock_guard<std::mutex> l(q.mu);
    for (std::string& section : sections)
        enqueue_locked(q, ConfigPush{base, slug, trimmed, std::move(section), db, nullptr, events});
    if (then) q.by_db[db.conn.get()].then = std::move(then);
    return true;
}

bool config_pushes_under_way(const db::Db& db) {
    PushQueues& q = push_queues();
    std::lock_guard<std::mutex> l(q.mu);
    return q.by_db.count(db.conn.get()) > 0;
}

void spawn_config_push(const app::AppState& state, const http::Request& req, const db::Db& db,
                       std::string_view section) {
    auto business = accounts::session_business(state.accounts, req);
    if (!business) return;
    const std::string token = util::trimmed(business->sync_token);
    if (token.empty()) return;
    std::string base = accounts::usable_cloud_base(state);
    if (base.empty()) return;
    enqueue(ConfigPush{std::move(base), business->slug, token, std::string(section), db,
                       state.sync.online, state.events});
}

}  // namespace korvel::sync
