#include "sync/config_pull.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "db/config_marks.hpp"
#include "db/config_sync.hpp"
#include "records/json_read.hpp"
#include "sync/cloud_runtime.hpp"
#include "sync/config_push.hpp"
#include "util/log.hpp"
#include "util/trim.hpp"

namespace korvel::sync {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

std::string config_url(const std::string& base, const std::string& slug) {
    return base + "/v1/venues/" + accounts::slug_url_segment(slug) + "/config";
}

// The answer's body as JSON when the call got a 2xx answer whose body is JSON.
std::optional<json> json_answer(const CloudResult& r) {
    if (!r.ok()) return std::nullopt;
    json doc = json::parse(r.answer->body, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

// The integer "config_version" of an answer.
std::optional<std::int64_t> answered_version(const json& answer) {
    return records::json_int64(records::json_member(&answer, "config_version"));
}

// A version remembered by business database, for as long as that database stays open.
class VersionMemo {
public:
    void remember(const db::Db& db, std::int64_t version) {
        std::lock_guard<std::mutex> l(mu_);
        std::erase_if(by_db_, [](const auto& kv) { return kv.second.first.expired(); });
        by_db_[db.conn.get()] = {db.conn, version};
    }
    std::optional<std::int64_t> recalled(const db::Db& db) {
        std::lock_guard<std::mutex> l(mu_);
        auto it = by_db_.find(db.conn.get());
        if (it == by_db_.end() || it->second.first.expired()) return std::nullopt;
        return it->second.second;
    }

private:
    std::mutex mu_;
    std::map<const void*, std::pair<std::weak_ptr<db::ConnSlot>, std::int64_t>> by_db_;
};

// Versions whose answer was too large to take: such a version is not fetched again (every
// health probe would download it whole once more) until the cloud announces a newer one.
VersionMemo& passed_over() {
    static auto* p = new VersionMemo;  // never destroyed: a pull may still end after exit began
    return *p;
}
// The last version whose apply was cut short after some of its slices were written.
VersionMemo& cut_short() {
    static auto* p = new VersionMemo;  // as passed_over
    return *p;
}

enum class Applied { yes, gave_up, failed, cut_short };

// Applies a configuration; a failure is logged and dropped (the callers decide about the
// version).
Applied apply_logged(const db::Db& db, std::int64_t version, const json& config,
                     const std::string& slug) {
    try {
        return db::apply_config_snapshot(db, version, config) ? Applied::yes : Applied::gave_up;
    } catch (const db::DbError& e) {
        util::logger(util::kLogSyncConfig)
            ->warn("Failed applying cloud venue_config v{} for {}: {}", version, slug, e.what());
        return dynamic_cast<const db::ConfigApplyCutShort*>(&e) ? Applied::cut_short : Applied::failed;
    }
}

void pull_config(const CloudHttpClient& client, const db::Db& db, const std::string& base,
                 const std::string& slug, const std::string& sync_token,
                 const app::EventSender& events, bool pushed_first,
                 std::optional<std::int64_t> announced);

// A configuration answered while a push of the business is queued or on the network may be
// the cloud's copy from before that change: applying it would undo the change here, and the
// push would then carry the undone section back. The same holds for a change marked here and
// never taken by the cloud (a crash took the push that carried it): its sections are pushed
// first. The pull is made again once the pushes are done (their answers store the version
// that holds the change). True when it was put off, or when marks are left after the pushes
// (the cloud did not take them: nothing is applied until it does).
bool put_off_behind_pushes(const CloudHttpClient& client, const db::Db& db,
                           const std::string& base, const std::string& slug,
                           const std::string& token, const app::EventSender& events,
                           bool pushed_first) {
    auto again = [client, db, base, slug, token, events] {
        pull_config(client, db, base, slug, token, events, true, std::nullopt);
    };
    if (defer_until_pushes_done(db, again)) return true;
    if (pushed_first) return !db::marked_config_sections(db).empty();
    return push_marked_sections_first(db, base, slug, token, events, again);
}

// An empty cloud configuration takes every local section it does not hold yet.
void seed_cloud_config(const CloudHttpClient& client, const db::Db& db, const std::string& url,
                       const std::vector<std::string>& headers, const json* held) {
    std::optional<std::int64_t> version;
    for (std::string_view section : db::kConfigSections) {
        if (held) {
            auto it = held->find(std::string(section));
            if (it != held->end() && !it->is_null()) continue;
        }
        auto data = db::build_config_section(db, section);
        if (!data) continue;  // "[]" in place of an unreadable list would empty the cloud's
        auto answer = json_answer(client.patch_json(url, db::config_patch_text(section, *data),
                                                    headers));
        if (!answer) continue;
        if (auto v = answered_version(*answer)) version = v;
    }
    if (version && *version > 0) db::set_config_version(db, *version);
}

asio::awaitable<void> run_pull(asio::thread_pool& blocking, CloudHttpClient client, db::Db db,
                               std::string base, std::string slug, std::string token,
                               app::EventSender events, std::int64_t announced) {
    std::function<bool()> work = [&] {
        pull_venue_config(client, db, base, slug, token, events, announced);
        return true;
    };
    (void)co_await run_blocking(blocking, std::move(work));
}

asio::awaitable<void> health_pull(std::shared_ptr<const app::AppState> state,
                                  CloudHttpClient client, asio::thread_pool* blocking,
                                  accounts::SyncAccount account, db::Db db, std::string body) {
    const json doc = json::parse(body, nullptr, false);
    auto cloud = answered_version(doc);
    if (!cloud || db::get_config_version(db) >= *cloud) co_return;
    if (util::trim(account.second).empty() || db::count_pending_config_patches(db)) co_return;
    if (auto skipped = passed_over().recalled(db); skipped && *skipped >= *cloud) co_return;
    co_await run_pull(*blocking, client, db, cloud_base(state->cloud_api_url), account.first,
                      account.second, state->events, *cloud);
}

void pull_config(const CloudHttpClient& client, const db::Db& db, const std::string& base,
                 const std::string& slug, const std::string& sync_token,
                 const app::EventSender& events, bool pushed_first,
                 std::optional<std::int64_t> announced) {
    const std::int64_t local = db::get_config_version(db);
    const std::string url = config_url(base, slug);
    std::vector<std::string> headers;
    set_sync_token_header(headers, sync_token);
    CloudResult r = client.get(url, headers, BodyLimit::config());
    if (r.too_large) {
        util::logger(util::kLogSyncConfig)
            ->warn("Cloud venue_config for {} passed over: its answer is larger than {} bytes",
                   slug, kConfigAnswerLimit);
        if (announced) passed_over().remember(db, *announced);
        return;
    }
    auto answer = json_answer(r);
    if (!answer) return;

    const std::int64_t cloud = answered_version(*answer).value_or(0);
    const json* config = records::json_member(&*answer, "venue_config");
    if (cloud > local) {
        if (!config) {
            db::set_config_version(db, cloud);
            return;
        }
        if (put_off_behind_pushes(client, db, base, slug, sync_token, events, pushed_first))
            return;
        switch (apply_logged(db, cloud, *config, slug)) {
            case Applied::yes:
                util::logger(util::kLogSyncConfig)
                    ->info("Applied cloud venue_config v{} for {}", cloud, slug);
                if (events) events->send("config_updated");
                break;
            case Applied::gave_up:
                break;  // a newer version is stored already
            case Applied::cut_short:
                // Part of the copy is written under the old version: the next pull applies it
                // again and makes it whole (a disk that was full for a moment). A copy cut short
                // twice is left as any failure is.
                if (cut_short().recalled(db) != cloud) {
                    cut_short().remember(db, cloud);
                    break;
                }
                [[fallthrough]];
            case Applied::failed:
                // Not tried again until the cloud's version rises further.
                db::set_config_version(db, cloud);
                break;
        }
        return;
    }
    if (cloud != 0) return;
    seed_cloud_config(client, db, url, headers,
                      config && config->is_object() ? config : nullptr);
}

}  // namespace

void pull_venue_config(const CloudHttpClient& client, const db::Db& db, const std::string& base,
                       const std::string& slug, const std::string& sync_token,
                       const app::EventSender& events, std::optional<std::int64_t> announced) {
    pull_config(client, db, base, slug, sync_token, events, false, announced);
}

bool pull_config_since_local(const CloudHttpClient& client, const db::Db& db,
                             const std::string& base, const std::string& slug,
                             const std::string& trimmed_token) {
    const std::int64_t local = db::get_config_version(db);
    std::vector<std::string> headers;
    set_sync_token_header(headers, trimmed_token);
    auto answer = json_answer(
        client.get(config_url(base, slug) + "?since_version=" + std::to_string(local), headers,
                   BodyLimit::config()));
    if (!answer || !answer->is_object() || answer->empty()) return false;
    if (records::json_flag_or(&*answer, "up_to_date", false)) return false;
    const std::int64_t cloud = answered_version(*answer).value_or(0);
    auto config = answer->find("venue_config");
    if (cloud <= local || config == answer->end()) return false;
    // The same rule as the worker's pull; the pull made after the pushes runs on the shared
    // client. Nothing applied: the first sign-in's defaults are only written at version 0,
    // which the push's answer leaves behind.
    if (put_off_behind_pushes(cloud_http_client(), db, base, slug, trimmed_token, nullptr,
                              false))
        return false;
    return apply_logged(db, cloud, *config, slug) == Applied::yes;
}

HealthPull health_config_pull(std::shared_ptr<const app::AppState> state, CloudHttpClient client,
                              asio::thread_pool& blocking) {
    return [state = std::move(state), client = std::move(client), pool = &blocking](
               const accounts::SyncAccount& account, const db::Db& db, const std::string& body) {
        return health_pull(state, client, pool, account, db, body);
    };
}

}  // namespace korvel::sync
