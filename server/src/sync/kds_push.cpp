#include "sync/kds_push.hpp"

#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "accounts/store.hpp"
#include "app/state.hpp"
#include "db/kitchen.hpp"
#include "records/json_write.hpp"
#include "records/kitchen_ticket.hpp"
#include "sync/lan_kds_push.hpp"
#include "util/trim.hpp"

namespace korvel::sync {

std::optional<std::string> kds_sync_payload(const db::Db& db) {
    nlohmann::json tickets;
    try {
        tickets = records::kitchen_ticket_json(db::list_kitchen_tickets(db));
    } catch (const std::exception&) {
        // The cloud keeps its last list; the next kitchen change sends the whole list again.
        return std::nullopt;
    }
    nlohmann::json doc = nlohmann::json::object();
    doc["tickets"] = std::move(tickets);
    return records::dump_compact(doc);
}

bool push_kds_state(const CloudHttpClient& client, std::string_view base, std::string_view slug,
                    std::string_view sync_token, const db::Db& db) {
    if (util::trim(slug).empty() || util::trim(sync_token).empty()) return false;
    const std::string url = std::string(base) + "/v1/venues/" +
                            accounts::slug_url_segment(slug) + "/kds/sync";
    std::optional<std::string> payload = kds_sync_payload(db);
    if (!payload) return false;
    std::vector<std::string> headers;
    set_sync_token_header(headers, sync_token);
    return client.post_json(url, *payload, headers, BodyLimit::none()).accepted();
}

void spawn_kds_push(const app::AppState& state, const http::Request& req, const db::Db& db) {
    // With the cloud off the URL text is a label; nothing would be sent, but every kitchen
    // change would still queue a doomed request.
    if (!state.sync.enabled) return;
    auto business = accounts::session_business(state.accounts, req);
    if (!business) return;
    if (util::trim(business->sync_token).empty()) return;
    spawn_lan_kds_push(cloud_base(state.cloud_api_url), business->slug, business->sync_token, db);
}

}  // namespace korvel::sync
