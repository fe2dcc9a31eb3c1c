// Request bodies: content types, limits at and over each limit, and every refusal text.
#include <gtest/gtest.h>

#include "client.hpp"
#include "test_server.hpp"

namespace korvel::http::testing {
namespace {

// The answer is the size of req.body as the handler saw it, so a test can tell from the reply how
// much got through: "2" for "{}", "0" where the body was withheld.
Handler size_echo() {
    return [](Request& req) { return Response::text(200, std::to_string(req.body.size())); };
}

// The routes share one handler, so any difference in outcome between them comes from the BodyKind
// alone. The picture_form route accepts the same content type as form but has a higher limit.
std::vector<Route> routes() {
    return {
        route("POST", "/json", size_echo(), BodyKind::json),
        route("POST", "/form", size_echo(), BodyKind::form),
        route("POST", "/picture", size_echo(), BodyKind::picture_form),
        route("POST", "/raw", size_echo(), BodyKind::raw),
        route("POST", "/none", size_echo(), BodyKind::none),
    };
}

class Bodies : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each TEST_F, so no test sees connections or state
    // left behind by another.
    TestServer srv{routes()};

    // An empty type leaves the Content-Type header out altogether instead of sending it blank. The
    // length is passed explicitly even when it is 0, and Client::request then adds none of its
    // own.
    Reply post(const char* path, const std::string& type, const std::string& body) {
        std::vector<std::pair<std::string, std::string>> h;
        if (!type.empty()) h.emplace_back("Content-Type", type);
        h.emplace_back("Content-Length", std::to_string(body.size()));
        return fetch(srv.port, "POST", path, h, body);
    }

    // Sends the body in chunks without declaring its length.
    Reply post_chunked(const char* path, const std::string& type, std::size_t total) {
        Client c(srv.port);
        c.send(std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + type +
               "\r\nTransfer-Encoding: chunked\r\n\r\n");
        const std::string piece(16384, 'a');
        // Full pieces go out until the rest is smaller: a total of 32769 becomes chunks of 16384,
        // 16384 and 1. Chunk sizes are written in hex, so a full piece is announced as "4000".
        for (std::size_t sent = 0; sent < total; sent += piece.size()) {
            std::size_t n = std::min(piece.size(), total - sent);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            c.send(std::string(size) + piece.substr(0, n) + "\r\n");
        }
        // The zero-size chunk marks the end of the body; without it the server could not tell that
        // a body exactly at the limit is complete. If the server has already refused and closed,
        // send() gives up quietly and the refusal can still be read.
        c.send("0\r\n\r\n");
        return c.read_reply();
    }
};

// A missing Content-Type becomes "" through value_or and so fails the comparison, rather than
// throwing on an empty optional.
void expect_refusal(const Reply& r, int status, const std::string& text) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, text);
    EXPECT_EQ(r.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
}

TEST_F(Bodies, ContentTypes) {
    struct Case {
        const char* path;
        const char* type;
        bool accepted;
    };
    const char* form = "application/x-www-form-urlencoded";
    const Case cases[] = {
        {"/json", "application/json", true},
        {"/json", "application/json; charset=utf-8", true},
        {"/json", "APPLICATION/JSON", true},
        {"/json", "application/problem+json", true},
        {"/json", "text/json", true},
        {"/json", "", false},
        {"/json", "text/plain", false},
        {"/json", form, false},
        {"/json", "json", false},
        {"/form", form, true},
        {"/form", "Application/X-WWW-Form-Urlencoded", true},
        {"/form", "application/x-www-form-urlencoded; charset=UTF-8", true},
        {"/form", "application/x-www-form-urlencoded;charset=\"utf-8\"", true},
        {"/form", "application/x-www-form-urlencoded; charset=ISO-8859-1", true},
        {"/form", "application/x-www-form-urlencoded; charset=no-such-charset", false},
        {"/form", "application/x-www-form-urlencoded; charset", false},
        {"/form", "multipart/form-data; boundary=x", false},
        {"/form", "application/json", false},
        {"/form", "", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.path) + " " + k.type);
        // The body is the same for every case and is not valid JSON, yet accepted /json cases
        // expect 200. The outcome therefore depends on the Content-Type header, not on whether the
        // body parses.
        Reply r = post(k.path, k.type, "a=1");
        if (k.accepted) EXPECT_EQ(r.status, 200);
        else expect_refusal(r, 415, "Content type error");
    }
}

TEST_F(Bodies, LimitsPassAtTheLimitAndRefuseOneByteOver) {
    struct Case {
        const char* path;
        const char* type;
        std::size_t limit;
        std::string declared_text;  // refusal for a declared length one over the limit
        std::string grown_text;     // refusal for a chunked body that grows past it
    };
    // The declared texts for JSON and forms name the offending size, which is limit + 1, for
    // example 32769 against 32768. The grown texts can name just the limit, because the full size
    // of a chunked body is not known when it passes the limit. The two URL-encoded wordings also
    // differ between the declared and the grown case.
    const Case cases[] = {
        {"/json", "application/json", 2'097'152,
         "JSON payload (2097153 bytes) is larger than allowed (limit: 2097152 bytes)",
         "JSON payload has exceeded limit (2097152 bytes)"},
        {"/form", "application/x-www-form-urlencoded", 32'768,
         "URL-encoded payload is larger (32769 bytes) than allowed (limit: 32768 bytes)",
         "URL encoded payload is larger than allowed (limit: 32768 bytes)"},
        {"/picture", "application/x-www-form-urlencoded", 3'145'728,
         "URL-encoded payload is larger (3145729 bytes) than allowed (limit: 3145728 bytes)",
         "URL encoded payload is larger than allowed (limit: 3145728 bytes)"},
        {"/raw", "application/octet-stream", 52'428'800, "Payload reached size limit",
         "Payload reached size limit"},
    };
    // Four probes run per route: a declared length at the limit, a declared length one over, a
    // chunked body at the limit and a chunked body one over. The echoed size in the first probe
    // also shows that the body arrived uncut.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        Reply at = post(k.path, k.type, std::string(k.limit, 'a'));
        EXPECT_EQ(at.status, 200);
        EXPECT_EQ(at.body, std::to_string(k.limit));

        // Declared too large: refused from the header, before the body is read.
        Client c(srv.port);
        // Three bytes follow a header that promises limit + 1, so a server that waited for the
        // rest would run into the read timeout. The connection is separate because the promised
        // bytes never come.
        c.send(std::string("POST ") + k.path + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + k.type +
               "\r\nContent-Length: " + std::to_string(k.limit + 1) + "\r\n\r\nabc");
        expect_refusal(c.read_reply(), 413, k.declared_text);

        EXPECT_EQ(post_chunked(k.path, k.type, k.limit).status, 200);
        expect_refusal(post_chunked(k.path, k.type, k.limit + 1), 413, k.grown_text);
    }
}

// "12abc" starts with digits, so a parser that stops at the first bad character would read 12. The
// test requires the value as a whole to be a number. The request is written by hand because post()
// computes a correct length itself.
TEST_F(Bodies, FormLengthThatIsNoNumber) {
    Client c(srv.port);
    c.send("POST /form HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: 12abc\r\n\r\na=1");
    expect_refusal(c.read_reply(), 411, "Payload size is now known");
}

TEST_F(Bodies, BodyEndingEarly) {
    struct Case {
        const char* path;
        const char* type;
        const char* prefix;
    };
    for (auto k : {Case{"/json", "application/json", "Error that occur during reading payload: "},
                   Case{"/form", "application/x-www-form-urlencoded",
                        "Error that occur during reading payload: "},
                   Case{"/raw", "application/octet-stream", "Payload reached EOF before completing: "}}) {
        SCOPED_TRACE(k.path);
        Client c(srv.port);
        c.send(std::string("POST ") + k.path + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + k.type +
               "\r\nContent-Length: 100\r\n\r\n{\"a\":");
        // This closes the sending half alone: the server sees the end of input after 5 of the 100
        // promised bytes, while the client can still receive the 400.
        c.shutdown_write();
        Reply r = c.read_reply();
        EXPECT_EQ(r.status, 400);
        // With a start position of 0, rfind can match nowhere but at the beginning, so this is a
        // starts-with test. The next check wants some detail after the prefix without fixing its
        // wording.
        EXPECT_EQ(r.body.rfind(k.prefix, 0), 0u) << r.body;
        EXPECT_GT(r.body.size(), std::string(k.prefix).size());
    }
}

TEST_F(Bodies, RawBodyWithContentEncodingIsRefused) {
    // No Content-Type is sent, and "xyz" is not gzip data. The refusal is tied to the
    // Content-Encoding header being present on a raw route.
    Reply r = fetch(srv.port, "POST", "/raw", {{"Content-Encoding", "gzip"}}, "xyz");
    expect_refusal(r, 400, "Can not decode content-encoding");
}

TEST_F(Bodies, IgnoredBodiesNeverReachTheHandlerAndKeepTheConnection) {
    // One connection serves every request in this test. Body bytes left unread by the server would
    // be taken for the start of the next request, so each later answer also checks that the
    // previous body was dropped.
    Client c(srv.port);
    Reply r = c.request("POST", "/none", {{"Content-Type", "text/plain"}}, "some body");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "0");
    // Refused and unrouted requests drop their small bodies too; the next request still works.
    EXPECT_EQ(c.request("POST", "/json", {}, "{}").status, 415);
    EXPECT_EQ(c.request("POST", "/nowhere", {}, "abc").status, 404);
    EXPECT_EQ(c.request("POST", "/json", {{"Content-Type", "application/json"}}, "{}").body, "2");
}

TEST_F(Bodies, ExpectContinueIsHonoured) {
    Client c(srv.port);
    c.send("POST /json HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
           "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n");
    // read_head is needed here because read_reply skips a 100 and waits for the final answer. That
    // answer cannot come before the body is sent, so the wait would end in a timeout.
    Reply cont = c.read_head();
    EXPECT_EQ(cont.status, 100);
    c.send("{}");
    EXPECT_EQ(c.read_reply().body, "2");
}

}  // namespace
}  // namespace korvel::http::testing
