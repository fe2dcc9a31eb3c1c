#include "sync/event_stream.hpp"

#include <cstdio>
#include <cstdlib>

#include "accounts/registry.hpp"
#include "db/config_sync.hpp"
#include "sync/storefront_pull.hpp"
#include "util/log.hpp"
#include "util/trim.hpp"

namespace korvel::sync {

StreamTriggers stream_triggers(std::string_view piece) {
    StreamTriggers t;
    t.storefront = piece.find("storefront_order") != std::string_view::npos;
    t.config = piece.find("config_updated") != std::string_view::npos ||
               piece.find("config_version") != std::string_view::npos;
    return t;
}

namespace {

CloudHttpClient stream_client() {
    std::string error;
    CloudHttpClient c = CloudHttpClient::build_stream(std::chrono::seconds(6), error);
    if (!error.empty()) {
        util::logger(util::kLogMain)->critical("Failed to build the cloud stream client: {}", error);
        std::fprintf(stderr, "Failed to build the cloud stream client: %s\n", error.c_str());
        std::exit(1);
    }
    return c;
}

}  // namespace

EventStream::EventStream(EventStreamSetup setup)
    : setup_(std::move(setup)), client_(stream_client()),
      base_(cloud_base(setup_.state->cloud_api_url)) {}

namespace {

// Runs one step of the stream; whatever it throws is logged at error level and ends only that
// step. The stream has a thread of its own and its reactions run inside the transport's
// callback, where a throw would end the process.
template <class F>
void guarded(const char* what, F&& step) {
    std::string error = "unknown error";
    try {
        step();
        return;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
    }
    util::logger(util::kLogSync)->error("Cloud event stream {} failed: {}", what, error);
}

}  // namespace

void EventStream::run(const CloudCancel& cancel) {
    while (!cancel.cancelled()) {
        std::chrono::milliseconds wait = setup_.timings.reconnect;
        guarded("connection", [&] {
            // Chosen afresh for every connection: a new token, or another business ranking
            // first, takes effect at the next one.
            auto account =
                accounts::preferred_sync_account(setup_.state->accounts, setup_.venue_id);
            if (!account) {
                wait = setup_.timings.no_business;
            } else if (util::trim(account->second).empty()) {
                wait = setup_.timings.blank_token;
            } else {
                stream_once(*account, cancel);
            }
        });
        if (cancel.wait_for(wait)) return;
    }
}

void EventStream::stream_once(const accounts::SyncAccount& account, const CloudCancel& cancel) {
    ++attempts_;
    std::vector<std::string> headers;
    set_sync_token_header(headers, account.second);
    const std::string url =
        base_ + "/v1/venues/" + accounts::slug_url_segment(account.first) + "/stream";
    client_.stream_get(
        url, headers,
        [&](std::string_view piece) {
            guarded("reaction", [&] { react(account, stream_triggers(piece)); });
            return !cancel.cancelled();
        },
        cancel);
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
        if (!db::count_pending_config_patches(*db)) setup_.pull_venue_config(account, *db);
    }
}

}  // namespace korvel::sync
