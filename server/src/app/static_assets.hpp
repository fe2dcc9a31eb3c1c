#pragma once
// The built-in static assets served from memory under /static/, the web app manifest and the
// server-sent event stream.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/compress.hpp"
#include "http/types.hpp"

namespace korvel::app {

// One built-in asset: its Content-Type text and its bytes, both constant data of the program,
// and the bytes in each content coding, made once when the cache is built for every asset that
// the response compression encodes (empty for images and for identity): encoding a script on
// every request cost ten times more than sending it.
struct StaticAsset {
    std::string_view content_type;
    std::string_view bytes;
    std::array<std::string, 5> encoded;  // by http::Coding

    const std::string& encoded_as(http::Coding c) const {
        return encoded[static_cast<std::size_t>(c)];
    }
};

// Asset path under /static/ ("js/core.js") -> asset. Filled once at start-up, read-only
// afterwards, shared by every worker without a lock.
struct StaticRamCache {
    // Looked up by string_view without building a key per request.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, StaticAsset, Hash, std::equal_to<>> assets;

    // Exact, case-sensitive match without any normalisation; nullptr on a miss.
    const StaticAsset* find(std::string_view path) const;
};

// Builds the cache from the compiled-in table, in table order (a later row with the same path
// would replace an earlier one), with each asset's encoded bodies. Start-up logs "Loaded {} static assets into RAM cache" with
// `assets.size()` of the result and registers it as application data (put<StaticRamCache>).
std::shared_ptr<StaticRamCache> load_static_ram_cache();

// The body of the "Cache-Control" header on every asset.
inline constexpr std::string_view kStaticCacheControl = "public, max-age=3600";

// The web app manifest: compact JSON, keys in ascending byte order.
inline constexpr std::string_view kPwaManifest =
    R"({"background_color":"#0f172a","display":"standalone","icons":[{"purpose":"any",)"
    R"("sizes":"any","src":"/static/brands/korvel-logo.svg","type":"image/svg+xml"}],)"
    R"("name":"Korvel Terminal","short_name":"Korvel","start_url":"/terminal",)"
    R"("theme_color":"#0f172a"})";

// GET /static/{tail:.*}: the asset named by `tail` (200, its Content-Type, Cache-Control), or
// 404 with an empty body and no header. When the request's Accept-Encoding negotiates a coding
// the asset was encoded in, the kept encoded body goes out with "Content-Encoding" and "Vary",
// exactly as the response compression would have encoded it. 500 with the missing-application-data text when no
// StaticRamCache is registered.
http::Response serve_static_ram(http::Request& req);

// GET /manifest.webmanifest: 200, "application/manifest+json", kPwaManifest.
http::Response pwa_manifest(http::Request& req);

// GET /api/events: subscribes to the event bus of the AppState (`events`) and streams each message as "data: <message>\n\n" ("text/event-stream",
// "Cache-Control: no-cache"). The stream ends when the subscription lags or the bus closes.
// While it waits it holds no thread: the next chunk is handed to the HTTP layer's sink from the
// sending thread. 500 with the missing-application-data text when no AppState is registered.
http::Response sse_events(http::Request& req);

// The answer when a handler's application data is not registered.
http::Response missing_app_data(const http::Request& req, std::string_view type_name);

}  // namespace korvel::app
