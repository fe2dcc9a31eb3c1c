// The static assets, the manifest and the event stream through the real route table.
#include <gtest/gtest.h>

#include "app/route_table.hpp"
#include "app/state.hpp"
#include "app/static_assets.hpp"
#include "embedded/embedded.hpp"
#include "http/test_server.hpp"
#include "support/http_client.hpp"

using namespace korvel;
using korvel::testsupport::http_get;
using korvel::testsupport::http_request;

namespace {

// Member order matters: the lambda given to srv runs during srv's construction and reads bus, so
// bus must be declared first. Destruction goes the other way, so the server is stopped while bus
// still exists. base is filled in the body because the port is known only once srv is built.
struct FrameServer {
    app::EventSender bus = app::make_event_bus();
    http::testing::TestServer srv;
    std::string base;
    FrameServer()
        : srv(app::build_routes(app::all_handlers()), [this](http::ServerOptions& o) {
              auto data = std::make_shared<http::AppData>();
              auto state = std::make_shared<app::AppState>();
              // The handlers get the sender that the test also holds, which lets a test end the
              // event stream from outside.
              state->events = bus;
              data->put(state);
              data->put(app::load_static_ram_cache());
              o.app_data = data;
          }) {
        base = "http://127.0.0.1:" + std::to_string(srv.port);
    }
};

}  // namespace

TEST(FrameRoutes, StaticAssetsByExactTail) {
    FrameServer s;
    auto core = http_get(s.base, "/static/js/core.js");
    EXPECT_EQ(core.status, 200);
    EXPECT_EQ(core.header("Content-Type"), "application/javascript; charset=utf-8");
    EXPECT_EQ(core.header("Cache-Control"), "public, max-age=3600");
    // The part after "/static/" is the lookup key: "/static/js/core.js" gives "js/core.js".
    EXPECT_EQ(core.body, embedded::find_asset("js/core.js")->bytes);

    // The query string is not part of the tail.
    auto icon = http_get(s.base, "/static/icons/x.svg?v=3");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header("Content-Type"), "image/svg+xml");
    EXPECT_EQ(icon.body, embedded::find_asset("icons/x.svg")->bytes);

    auto photo = http_get(s.base, "/static/images/ko.jpg");
    EXPECT_EQ(photo.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(photo.body.size(), embedded::find_asset("images/ko.jpg")->bytes.size());

    // In order: an empty tail, a directory, a tail with a leading slash ("/js/core.js"), one with
    // a trailing slash, and one differing only in case. None may be normalised into a match.
    for (const char* miss : {"/static/", "/static/icons/", "/static//js/core.js",
                             "/static/js/core.js/", "/static/JS/core.js"}) {
        auto r = http_get(s.base, miss);
        EXPECT_EQ(r.status, 404) << miss;
        EXPECT_EQ(r.body, "") << miss;
    }
    // HEAD is not answered as a GET without a body; the method is refused although the path
    // exists.
    EXPECT_EQ(http_request(s.base, "HEAD", "/static/js/core.js").status, 405);
}

TEST(FrameRoutes, ManifestAndEventStreamHeads) {
    FrameServer s;
    auto m = http_get(s.base, "/manifest.webmanifest");
    EXPECT_EQ(m.status, 200);
    EXPECT_EQ(m.header("Content-Type"), "application/manifest+json");
    EXPECT_EQ(m.body, app::kPwaManifest);
    // rfind with position 0 can match only at the start, so it yields 0 for this prefix and npos
    // otherwise.
    EXPECT_EQ(m.body.rfind("{\"background_color\"", 0), 0u);

    // A closed bus ends the stream at once, so the blocking client sees the whole answer.
    s.bus->close();
    auto ev = http_get(s.base, "/api/events");
    EXPECT_EQ(ev.status, 200);
    EXPECT_EQ(ev.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(ev.header("Cache-Control"), "no-cache");
    // Nothing, not even a greeting event, is sent before the stream ends.
    EXPECT_EQ(ev.body, "");
}
