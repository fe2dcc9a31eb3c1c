// Response compression: negotiation, 406, exclusions, and decodable bodies for every coding.
#include <gtest/gtest.h>

#include "client.hpp"
#include "http/compress.hpp"
#include "test_server.hpp"

namespace korvel::http::testing {
namespace {

TEST(Compression, NegotiatesByQualityAndWildcard) {
    struct Case {
        // An absent header and an empty one are different inputs, and both must lead to identity.
        std::optional<std::string_view> header;
        std::optional<Coding> expected;  // nullopt: 406
    };
    // A named entry overrides the wildcard: in "*;q=0.5, gzip;q=0.1" br gets 0.5 from "*" while
    // gzip keeps 0.1, so br wins. Identity remains the fallback unless it is refused, by name or
    // through "*;q=0". That is why "gzip;q=0" still gives identity, while "*;q=0" gives no coding
    // unless another entry names an acceptable one.
    const Case cases[] = {
        {std::nullopt, Coding::identity},
        {"", Coding::identity},
        {"gzip", Coding::gzip},
        {"GZIP", Coding::gzip},
        {"x-gzip", Coding::gzip},
        {"gzip, deflate, br, zstd", Coding::br},
        {"deflate, gzip", Coding::gzip},  // equal weights: br, gzip, deflate, zstd
        {"gzip;q=0.5, zstd;q=0.8", Coding::zstd},
        {"gzip; q=0.5, deflate;Q=0.9", Coding::deflate},
        {"*", Coding::br},
        {"*;q=0.5, gzip;q=0.1", Coding::br},
        {"gzip;q=0", Coding::identity},
        {"compress, sdch", Coding::identity},
        {"gzip;q=0.5, identity;q=1", Coding::identity},
        {"identity;q=0", std::nullopt},
        {"*;q=0", std::nullopt},
        {"identity;q=0, compress", std::nullopt},
        {"*;q=0, zstd", Coding::zstd},
        {"*;q=0, identity", Coding::identity},
        {"gzip;q=2, deflate", Coding::deflate},  // a malformed weight drops that element
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.header.value_or("<absent>")));
        EXPECT_EQ(negotiate_coding(k.header), k.expected);
    }
}

// One encoder and one decoder run across both events. Each event must decode completely from the
// bytes its own write returned, so an encoder that held data back until a later write would fail
// here.
TEST(Compression, EveryEncoderFlushesWholeChunks) {
    for (Coding c : {Coding::gzip, Coding::deflate, Coding::br, Coding::zstd}) {
        SCOPED_TRACE(std::string(coding_name(c)));
        Encoder enc(c);
        StreamDecoder dec(coding_name(c));
        for (const char* event : {"data: order_updated\n\n", "data: {\"type\":\"qr_order\"}\n\n"})
            EXPECT_EQ(dec.feed(enc.write(event, true)), event);
        // Finishing may still produce closing bytes, but they must decode to no further text.
        EXPECT_EQ(dec.feed(enc.finish()), "");
    }
}

// The text is long and repetitive, so every coding makes it smaller, and it is the same on each
// call, so tests can compare a reply with a fresh copy.
std::string sample_text() {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i) + " of the menu\n";
    return s;
}

Handler typed(std::string type, int status = 200) {
    // The type and status are captured by value because the handler runs long after typed() has
    // returned.
    return [type, status](Request&) {
        Response r;
        r.status = status;
        r.body = sample_text();
        if (!type.empty()) r.headers.push_back({"Content-Type", type});
        return r;
    };
}

std::vector<Route> routes() {
    return {
        route("GET", "/text", typed("text/plain; charset=utf-8")),
        route("GET", "/untyped", typed("")),
        route("GET", "/png", typed("image/png")),
        route("GET", "/jpeg", typed("IMAGE/JPEG")),
        route("GET", "/svg", typed("image/svg+xml")),
        route("GET", "/video", typed("video/mp4")),
        route("GET", "/partial", typed("text/plain", 206)),
        route("GET", "/nocontent", [](Request&) { return Response::empty(204); }),
        route("GET", "/preencoded",
              [](Request&) {
                  // The body is plain text that merely carries the gzip label. If the server
                  // compressed it again, the body would no longer read "already".
                  Response r = Response::text(200, "already");
                  r.add_header("Content-Encoding", "gzip");
                  return r;
              }),
    };
}

TEST(Compression, EncodedBodiesDecodeToTheOriginal) {
    TestServer srv(routes());
    Client c(srv.port);
    for (const char* coding : {"gzip", "deflate", "br", "zstd"}) {
        SCOPED_TRACE(coding);
        Reply r = c.request("GET", "/text", {{"Accept-Encoding", coding}});
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Encoding").value_or(""), coding);
        EXPECT_EQ(r.header("Vary").value_or(""), "accept-encoding");
        // The size check makes sure the body really was compressed and not just labelled; decoding
        // it then shows that nothing was lost.
        EXPECT_LT(r.body.size(), sample_text().size());
        EXPECT_EQ(decode(coding, r.body), sample_text());
    }
    Reply plain = c.request("GET", "/text");
    EXPECT_FALSE(plain.header("Content-Encoding"));
    EXPECT_EQ(plain.body, sample_text());
}

TEST(Compression, ExclusionsStayUnencoded) {
    TestServer srv(routes());
    Client c(srv.port);
    struct Case {
        const char* path;
        bool encoded;
    };
    // The image exclusion has to ignore case, as "IMAGE/JPEG" shows, and must let SVG through. A
    // response without a content type is still compressed.
    for (auto k : {Case{"/untyped", true}, Case{"/svg", true}, Case{"/png", false},
                   Case{"/jpeg", false}, Case{"/video", false}, Case{"/partial", false},
                   Case{"/nocontent", false}, Case{"/preencoded", false}}) {
        SCOPED_TRACE(k.path);
        Reply r = c.request("GET", k.path, {{"Accept-Encoding", "gzip"}});
        if (k.encoded) {
            EXPECT_EQ(r.header("Content-Encoding").value_or(""), "gzip");
            EXPECT_EQ(decode("gzip", r.body), sample_text());
        } else {
            // The server adds this lower-case value when it encodes, so its absence is a sign that
            // the compressor left the response alone.
            EXPECT_NE(r.header("Vary").value_or(""), "accept-encoding");
            // This route sets Content-Encoding itself, so the header cannot show whether the
            // server encoded the body; the unchanged body does. The 204 route is left out of the
            // comparison below because it has no sample text to return.
            if (std::string(k.path) == "/preencoded") {
                EXPECT_EQ(r.body, "already");
            } else if (std::string(k.path) != "/nocontent") {
                EXPECT_FALSE(r.header("Content-Encoding"));
                EXPECT_EQ(r.body, sample_text());
            }
        }
    }
    // Router answers have empty bodies and stay as they are.
    Reply missing = c.request("GET", "/nowhere", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
}

TEST(Compression, NothingAcceptableGets406BeforeRouting) {
    TestServer srv(routes());
    for (const char* header : {"identity;q=0", "*;q=0"}) {
        // /nowhere has no route and would normally give 404. Getting 406 for it shows that
        // negotiation is settled before the route lookup.
        for (const char* path : {"/text", "/nowhere"}) {
            SCOPED_TRACE(std::string(header) + " " + path);
            Reply r = fetch(srv.port, "GET", path, {{"Accept-Encoding", header}});
            EXPECT_EQ(r.status, 406);
            EXPECT_EQ(r.body, "br, gzip, deflate, zstd");
            // The comparison is case-sensitive: the 406 answer spells the value "Accept-Encoding",
            // while encoded responses use "accept-encoding".
            EXPECT_EQ(r.header("Vary").value_or(""), "Accept-Encoding");
            EXPECT_FALSE(r.header("Content-Encoding"));
        }
    }
}

TEST(Compression, GateAnswersAreNeverEncodedAndComeBefore406) {
    TestServer srv(routes(), [](ServerOptions& o) {
        // Returning nullopt lets the request continue to negotiation and routing; a Response ends
        // it there. The long sample text would be compressed on an ordinary route, so its plain
        // form here is due to the gate.
        o.gate = [](Request& req) -> std::optional<Response> {
            if (req.path.rfind("/api/", 0) == 0) return Response::text(401, sample_text());
            return std::nullopt;
        };
    });
    Reply r = fetch(srv.port, "GET", "/api/x", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(r.status, 401);
    EXPECT_FALSE(r.header("Content-Encoding"));
    EXPECT_EQ(r.body, sample_text());
    // The same unacceptable header gives 401 on a gated path and 406 on an open one, which fixes
    // the order: gate first, then negotiation.
    EXPECT_EQ(fetch(srv.port, "GET", "/api/x", {{"Accept-Encoding", "identity;q=0"}}).status, 401);
    EXPECT_EQ(fetch(srv.port, "GET", "/text", {{"Accept-Encoding", "identity;q=0"}}).status, 406);
}

}  // namespace
}  // namespace korvel::http::testing
