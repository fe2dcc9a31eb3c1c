#include "app/static_assets.hpp"

#include "app/events.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "embedded/embedded.hpp"
#include "util/log.hpp"

namespace korvel::app {

namespace {

// Sends the next message to `sink`, or ends the stream, or waits for the next send. The wake
// callback keeps only a weak reference to the subscription: dropping the stream (the client
// went away) drops the subscription and with it the armed callback and its sink.
void pump(const std::weak_ptr<EventSubscription>& weak, http::ChunkSink sink) {
    auto sub = weak.lock();
    if (!sub) return;
    EventRecv r = sub->recv_or_arm([weak, sink]() { pump(weak, sink); });
    switch (r.status) {
        case RecvStatus::message: {
            std::string chunk;
            chunk.reserve(r.message.size() + 8);
            chunk.append("data: ").append(r.message).append("\n\n");
            sink(std::move(chunk));
            break;
        }
        case RecvStatus::lagged:
        case RecvStatus::closed:
            sink(std::nullopt);
            break;
        case RecvStatus::empty:
            break;  // armed: pump runs again on the next send
    }
}

}  // namespace

const StaticAsset* StaticRamCache::find(std::string_view path) const {
    auto it = assets.find(path);
    return it == assets.end() ? nullptr : &it->second;
}

std::shared_ptr<StaticRamCache> load_static_ram_cache() {
    auto cache = std::make_shared<StaticRamCache>();
    for (const auto& f : embedded::static_assets()) {
        StaticAsset a{f.content_type, f.bytes, {}};
        http::Response probe = http::Response::empty(200);
        probe.add_header("Content-Type", std::string(f.content_type));
        if (!f.bytes.empty() && http::should_encode(probe)) {
            for (http::Coding c : {http::Coding::br, http::Coding::gzip, http::Coding::deflate,
                                   http::Coding::zstd})
                a.encoded[static_cast<std::size_t>(c)] = http::encode_all(c, f.bytes);
        }
        cache->assets.insert_or_assign(std::string(f.path), std::move(a));
    }
    return cache;
}

http::Response missing_app_data(const http::Request& req, std::string_view type_name) {
    util::logger(util::kLogHttpApp)
        ->debug("application data {} is not registered; request path {}", type_name, req.path);
    return http::Response::text(
        500,
        "Requested application data is not configured correctly. View/enable debug logs for more "
        "details.");
}

http::Response serve_static_ram(http::Request& req) {
    auto cache = extract_app_data<StaticRamCache>(req, "StaticRamCache");
    if (!cache) return cache.failure;
    const StaticAsset* a = cache->find(req.param("tail"));
    if (!a) return http::Response::empty(404);
    http::Response r = http::Response::empty(200);
    r.add_header("Content-Type", std::string(a->content_type));
    r.add_header("Cache-Control", std::string(kStaticCacheControl));
    // A request refused by the negotiation never gets here (the pipeline answers 406).
    const auto coding = http::negotiate_coding(req.header("Accept-Encoding"));
    if (coding && *coding != http::Coding::identity && !a->encoded_as(*coding).empty()) {
        r.body.assign(a->encoded_as(*coding));
        r.add_header("Content-Encoding", std::string(http::coding_name(*coding)));
        r.add_header("Vary", "accept-encoding");
    } else {
        r.body.assign(a->bytes);
    }
    return r;
}

http::Response pwa_manifest(http::Request&) {
    http::Response r = http::Response::empty(200);
    r.add_header("Content-Type", "application/manifest+json");
    r.body.assign(kPwaManifest);
    return r;
}

http::Response sse_events(http::Request& req) {
    auto state = extract_app_state(req);
    if (!state) return state.failure;
    if (!state->events) return missing_app_data(req, "EventBus");
    // Subscribed before the answer starts, so nothing sent from here on is missed.
    std::shared_ptr<EventSubscription> sub = state->events->subscribe();
    http::Response r = http::Response::empty(200);
    r.add_header("Content-Type", "text/event-stream");
    r.add_header("Cache-Control", "no-cache");
    r.stream = [sub](http::ChunkSink sink) { pump(sub, std::move(sink)); };
    return r;
}

}  // namespace korvel::app
