#include "sync/config_push.hpp"

#include <boost/asio/post.hpp>

#include "accounts/registry.hpp"
#include "accounts/signin.hpp"
#include "accounts/store.hpp"
#include "app/state.hpp"
#include "db/config_sync.hpp"
#include "records/json_read.hpp"
#include "sync/cloud_runtime.hpp"
#include "util/log.hpp"
#include "util/time.hpp"
#include "util/trim.hpp"

namespace korvel::sync {

namespace {

void queue_failed_push(const ConfigPush& p) {
    auto log = util::logger(util::kLogSyncConfig);
    // The row carries the section as it is now: a later change made while this push was on
    // the network is then not overwritten by the older copy when the row is sent.
    auto data = db::build_config_section(p.db, p.section);
    if (!data) {
        log->warn("Config push of {} for {} failed and the section could not be read to queue it",
                  p.section, p.slug);
        return;
    }
    try {
        db::queue_config_patch(p.db, p.section, *data, util::now_utc_rfc3339());
    } catch (const db::DbError& e) {
        log->warn("Failed queueing config push of {} for {}: {}", p.section, p.slug, e.what());
    }
}

}  // namespace

void push_config_section(const CloudHttpClient& client, const ConfigPush& p) {
    const std::string url = p.base + "/v1/venues/" + accounts::slug_url_segment(p.slug) + "/config";
    std::vector<std::string> headers;
    set_sync_token_header(headers, p.sync_token);
    CloudResult r = client.patch_json(url, db::config_patch_text(p.section, p.data), headers);

    // A 2xx status is the cloud's acceptance, also when the answer's body then broke off; only
    // a body read whole can give the version.
    if (r.headers_arrived && r.status >= 200 && r.status <= 299) {
        if (p.online && !p.online->exchange(true) && p.events) p.events->send("sync_updated");
        if (r.answer) {
            const auto answer = nlohmann::json::parse(r.answer->body, nullptr, false);
            if (auto v = records::json_int64(records::json_member(&answer, "config_version")))
                db::set_config_version(p.db, *v);
        }
        return;
    }
    queue_failed_push(p);
    if (p.events) p.events->send("sync_updated");
}

void spawn_config_push(const app::AppState& state, const http::Request& req, const db::Db& db,
                       std::string_view section) {
    auto business = accounts::session_business(state.accounts, req);
    if (!business) return;
    const std::string token = util::trimmed(business->sync_token);
    if (token.empty()) return;
    std::string base = accounts::usable_cloud_base(state);
    if (base.empty()) return;
    auto data = db::build_config_section(db, section);
    if (!data) return;  // an unreadable section is never sent in place of the real one

    ConfigPush p{std::move(base), business->slug,   token,          std::string(section),
                 std::move(*data), db,              state.sync.online, state.events};
    boost::asio::post(config_push_pool(),
                      [p = std::move(p)] { push_config_section(cloud_http_client(), p); });
}

}  // namespace korvel::sync
