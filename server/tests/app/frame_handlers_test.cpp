/*
 * Calls the static file, manifest and event stream handlers directly, with hand-built requests in
 * place of a server. A handler reaches shared data through the request's app pointer: the asset
 * cache for files, the AppState holding the event bus for streams. A stream response carries a
 * producer that is called once per chunk with a sink; the sink runs at once if a message is
 * waiting, otherwise when one is sent. Leaving the shared data out must give status 500.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/events.hpp"
#include "app/handlers.hpp"
#include "app/state.hpp"
#include "app/static_assets.hpp"
#include "embedded/embedded.hpp"

using namespace korvel;
using korvel::http::Request;
using korvel::http::Response;

namespace {

// Returns the first header whose name matches exactly, case included; "(none)" makes a missing
// header show up in the failure text.
std::string header(const Response& r, std::string_view name) {
    for (const auto& h : r.headers)
        if (h.name == name) return h.value;
    return "(none)";
}

// The request only points at app, so the AppData must outlive it. The tail parameter stands for
// the part of the path that the route would have captured.
Request get(const http::AppData& app, std::string tail = "") {
    Request req;
    req.method = "GET";
    req.app = &app;
    req.params = {{"tail", std::move(tail)}};
    return req;
}

// An unreadable file gives an empty string, so a wrong path shows up as a failed comparison with
// the embedded bytes.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const char* const kMissingData =
    "Requested application data is not configured correctly. View/enable debug logs for more "
    "details.";

}  // namespace

TEST(StaticAssets, CacheHoldsTheBuiltInTableWithItsTypes) {
    auto cache = app::load_static_ram_cache();
    ASSERT_EQ(cache->assets.size(), 38u);
    struct Case { const char* path; const char* type; };
    for (auto c : {Case{"icons/arrow-left-right.svg", "image/svg+xml"},
                   Case{"brands/korvel-logo.svg", "image/svg+xml"},
                   Case{"images/ko.jpg", "image/jpeg"},
                   Case{"brands/yemeksepeti.png", "image/png"},
                   Case{"js/core.js", "application/javascript; charset=utf-8"},
                   Case{"js/terminal.js", "application/javascript; charset=utf-8"}}) {
        const app::StaticAsset* a = cache->find(c.path);
        ASSERT_NE(a, nullptr) << c.path;
        EXPECT_EQ(a->content_type, c.type) << c.path;
    }
    // The bytes are the files the build embedded: the project's own artwork and lucide's icons.
    EXPECT_EQ(cache->find("images/ko.jpg")->bytes,
              slurp(KORVEL_SOURCE_DIR "/server/static/images/ko.jpg"));
    EXPECT_EQ(cache->find("icons/x.svg")->bytes,
              slurp(KORVEL_SOURCE_DIR "/node_modules/lucide-static/icons/x.svg"));
    // A PNG file starts with a non-text byte followed by the letters PNG, hence the offset of 1.
    EXPECT_EQ(cache->find("brands/migros.png")->bytes.substr(1, 3), "PNG");
    for (const auto& [path, a] : cache->assets) {
        // currentColor lets an icon take the text colour around it; a fixed stroke colour would
        // not follow the page's styling.
        if (path.starts_with("icons/")) {
            EXPECT_NE(a.bytes.find("stroke=\"currentColor\""), std::string_view::npos) << path;
        }
    }
}

TEST(StaticAssets, ServeHitMissAndMissingCache) {
    http::AppData app;
    app.put(app::load_static_ram_cache());

    auto req = get(app, "js/core.js");
    Response hit = app::serve_static_ram(req);
    EXPECT_EQ(hit.status, 200);
    EXPECT_EQ(header(hit, "Content-Type"), "application/javascript; charset=utf-8");
    EXPECT_EQ(header(hit, "Cache-Control"), "public, max-age=3600");
    // Content-Type and Cache-Control are the full set, so a header added to the handler has to be
    // added here too.
    EXPECT_EQ(hit.headers.size(), 2u);
    EXPECT_EQ(hit.body, embedded::find_asset("js/core.js")->bytes);

    // The tail must equal a table path exactly. Case, doubled or extra slashes and a query string
    // are not normalised, and a path leading out of the folder is just another unknown name.
    for (const char* tail : {"", "icons/", "icons//x.svg", "icons/x.svg/", "Icons/x.svg",
                             "icons/X.svg", "/icons/x.svg", "icons/x.svg?v=1", "../CMakeLists.txt"}) {
        auto miss_req = get(app, tail);
        Response miss = app::serve_static_ram(miss_req);
        EXPECT_EQ(miss.status, 404) << tail;
        EXPECT_TRUE(miss.body.empty()) << tail;
        EXPECT_TRUE(miss.headers.empty()) << tail;
    }

    // With no cache registered the answer is 500, unlike the 404 for an unknown path, even though
    // this file is in the built-in table.
    http::AppData none;
    auto bare = get(none, "js/core.js");
    Response err = app::serve_static_ram(bare);
    EXPECT_EQ(err.status, 500);
    EXPECT_EQ(err.body, kMissingData);
    EXPECT_EQ(header(err, "Content-Type"), "text/plain; charset=utf-8");
}

TEST(StaticAssets, ManifestBytes) {
    http::AppData app;
    auto req = get(app);
    Response r = app::pwa_manifest(req);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), "application/manifest+json");
    // Compared as text, so key order and the lack of spaces count as well as the values.
    EXPECT_EQ(r.body,
              "{\"background_color\":\"#0f172a\",\"display\":\"standalone\",\"icons\":[{\"purpose\":"
              "\"any\",\"sizes\":\"any\",\"src\":\"/static/brands/korvel-logo.svg\",\"type\":"
              "\"image/svg+xml\"}],\"name\":\"Korvel Terminal\",\"short_name\":\"Korvel\","
              "\"start_url\":\"/terminal\",\"theme_color\":\"#0f172a\"}");
}

TEST(FrameHandlers, RegisteredUnderTheirRouteNames) {
    app::HandlerMap map;
    app::register_frame_handlers(map);
    // count comes first because map[n] would insert an empty handler for a missing name; map[n]
    // then checks that the stored handler is callable.
    for (const char* n : {"serve_static_ram", "pwa_manifest", "sse_events"})
        EXPECT_TRUE(map.count(n) && map[n]) << n;
}

namespace {

// The bus is shared, not duplicated: a test keeps its own handle and sends through it to streams
// opened from this state.
std::shared_ptr<app::AppState> with_bus(app::EventSender bus) {
    auto state = std::make_shared<app::AppState>();
    state->events = std::move(bus);
    return state;
}

// Plays the HTTP layer: asks for the next chunk whenever the previous one was delivered.
struct StreamReader {
    explicit StreamReader(http::StreamNext n) : next(std::move(n)) {}
    http::StreamNext next;
    std::vector<std::string> chunks;
    bool ended = false;
    bool waiting = false;

    // Asks for one chunk and, from inside the sink, for the next, so queued messages are all read
    // before the outer call returns. waiting is set before next() because the sink may run during
    // that call; setting it afterwards would overwrite its result. The sink captures this, so the
    // reader must stay in place while armed.
    void pull() {
        waiting = true;
        next([this](std::optional<std::string> c) {
            waiting = false;
            // An empty optional marks the end of the stream, and no further chunk may be
            // requested.
            if (!c) {
                ended = true;
                return;
            }
            chunks.push_back(std::move(*c));
            pull();
        });
    }
};

}  // namespace

TEST(EventStream, StreamsEachMessageAsOneChunk) {
    auto bus = app::make_event_bus();
    http::AppData app;
    app.put(with_bus(bus));
    bus->send("before");  // nobody subscribed yet
    auto req = get(app);
    Response r = app::sse_events(req);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), "text/event-stream");
    EXPECT_EQ(header(r, "Cache-Control"), "no-cache");
    ASSERT_TRUE(r.stream);
    // Sent after the handler ran but before the body is read: still delivered.
    bus->send("order_updated");

    auto req2 = get(app);
    // Subscribes after order_updated was sent, so this stream must not see it.
    Response r2 = app::sse_events(req2);
    StreamReader a{r.stream}, b{r2.stream};
    a.pull();
    b.pull();
    EXPECT_EQ(a.chunks, (std::vector<std::string>{"data: order_updated\n\n"}));
    EXPECT_TRUE(b.chunks.empty());
    EXPECT_TRUE(a.waiting && b.waiting);  // idle: nothing holds a thread, the sink is armed

    // Both sinks are armed, so this one send delivers to both streams on this thread before it
    // returns.
    bus->send(R"({"action":"call","table_id":3,"type":"qr_action"})");
    EXPECT_EQ(a.chunks.back(), "data: {\"action\":\"call\",\"table_id\":3,\"type\":\"qr_action\"}\n\n");
    EXPECT_EQ(b.chunks, (std::vector<std::string>{
                            "data: {\"action\":\"call\",\"table_id\":3,\"type\":\"qr_action\"}\n\n"}));

    // Both streams have re-armed after the last chunk; closing the bus must run those sinks with
    // the end marker instead of leaving them waiting.
    bus->close();
    EXPECT_TRUE(a.ended && b.ended);
}

TEST(EventStream, LaggingStreamEndsAndDroppingItUnsubscribes) {
    auto bus = app::make_event_bus();
    http::AppData app;
    app.put(with_bus(bus));
    auto req = get(app);
    Response slow = app::sse_events(req);
    // One more than the 64 a subscription can hold, so the first read reports a lag. The stream
    // then ends rather than going on with a gap.
    for (int i = 0; i < 65; ++i) bus->send("order_updated");
    std::vector<std::optional<std::string>> got;
    slow.stream([&](std::optional<std::string> c) { got.push_back(std::move(c)); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].has_value());  // ended at once, nothing delivered

    // A new stream works at once.
    auto req2 = get(app);
    Response fresh = app::sse_events(req2);
    bus->send("kitchen_ticket");
    fresh.stream([&](std::optional<std::string> c) { got.push_back(std::move(c)); });
    EXPECT_EQ(got.back(), "data: kitchen_ticket\n\n");

    // A client that goes away while the stream waits: the HTTP layer drops the producer, which
    // releases the subscription and the sink armed with it.
    auto sink_state = std::make_shared<int>(0);
    // Nothing is queued, so the sink is stored along with its copy of sink_state, which raises the
    // count to 2.
    fresh.stream([sink_state](std::optional<std::string>) {});
    EXPECT_EQ(sink_state.use_count(), 2);
    // The ended slow stream still counts: its subscription lives as long as its producer, not
    // until its last chunk.
    EXPECT_EQ(bus->subscriber_count(), 2u);
    fresh.stream = nullptr;
    slow.stream = nullptr;
    EXPECT_EQ(bus->subscriber_count(), 0u);
    EXPECT_EQ(sink_state.use_count(), 1);

    http::AppData none;
    auto bare = get(none);
    EXPECT_EQ(app::sse_events(bare).status, 500);
}
