#include "app/static_assets.hpp"

#include "app/events.hpp"
#include "embedded/embedded.hpp"
#include "util/log.hpp"

namespace korvel::app {

namespace {

std::string_view param_value(const http::Request& req, std::string_view name) {
    for (const auto& [k, v] : req.params)
        if (k == name) return v;
    return {};
}

http::Response with_headers(int status, std::initializer_list<http::Header> headers) {
    http::Response r;
    r.status = status;
    r.headers.assign(headers.begin(), headers.end());
    return r;
}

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
    auto it = assets.find(std::string(path));
    return it == assets.end() ? nullptr : &it->second;
}

std::shared_ptr<StaticRamCache> load_static_ram_cache() {
    auto cache = std::make_shared<StaticRamCache>();
    for (const auto& f : embedded::static_assets())
        cache->assets.insert_or_assign(std::string(f.path), StaticAsset{f.content_type, f.bytes});
    return cache;
}

http::Response missing_app_data(const http::Request& req, std::string_view type_name) {
    util::logger(util::kLogHttpApp)
        ->debug("application data {} is not registered; request path {}", type_name, req.path);
    http::Response r = with_headers(500, {{"Content-Type", "text/plain; charset=utf-8"}});
    r.body =
        "Requested application data is not configured correctly. View/enable debug logs for more "
        "details.";
    return r;
}

http::Response serve_static_ram(http::Request& req) {
    auto cache = req.app ? req.app->get<StaticRamCache>() : nullptr;
    if (!cache) return missing_app_data(req, "StaticRamCache");
    const StaticAsset* a = cache->find(param_value(req, "tail"));
    if (!a) return with_headers(404, {});
    http::Response r = with_headers(200, {{"Content-Type", std::string(a->content_type)},
                                          {"Cache-Control", std::string(kStaticCacheControl)}});
    r.body.assign(a->bytes);
    return r;
}

http::Response pwa_manifest(http::Request&) {
    http::Response r = with_headers(200, {{"Content-Type", "application/manifest+json"}});
    r.body.assign(kPwaManifest);
    return r;
}

http::Response sse_events(http::Request& req) {
    auto bus = req.app ? req.app->get<EventBus>() : nullptr;
    if (!bus) return missing_app_data(req, "EventBus");
    // Subscribed before the answer starts, so nothing sent from here on is missed.
    std::shared_ptr<EventSubscription> sub = bus->subscribe();
    http::Response r = with_headers(200, {{"Content-Type", "text/event-stream"},
                                          {"Cache-Control", "no-cache"}});
    r.stream = [sub](http::ChunkSink sink) { pump(sub, std::move(sink)); };
    return r;
}

}  // namespace korvel::app
