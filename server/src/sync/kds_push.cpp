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

std::string kds_sync_payload(const db::Db& db) {
    nlohmann::json tickets = nlohmann::json::array();
    try {
        tickets = records::kitchen_ticket_json(db::list_kitchen_tickets(db));
    } catch (const std::exception&) {
        // An unreadable kitchen is sent as empty; the next push puts it right.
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
    std::vector<std::string> headers;
    set_sync_token_header(headers, sync_token);
    CloudResult r = client.post_json(url, kds_sync_payload(db), headers);
    return r.answer && r.answer->status >= 200 && r.answer->status <= 299;
}

void spawn_kds_push(const app::AppState& state, const http::Request& req, const db::Db& db) {
    auto business = accounts::session_business(state.accounts, req);
    if (!business) return;
    if (util::trim(business->sync_token).empty()) return;
    if (util::trim(state.cloud_api_url).empty()) return;
    spawn_lan_kds_push(cloud_base(state.cloud_api_url), business->slug, business->sync_token, db);
}

}  // namespace korvel::sync
