// Routing over real HTTP: registration order, parameters, 404/405 with Allow.
#include <gtest/gtest.h>

#include "client.hpp"
#include "http/router.hpp"
#include "test_server.hpp"

namespace korvel::http::testing {
namespace {

// Each handler answers with its name and its parameters, e.g. "station item_id=category".
Handler named(std::string name) {
    // The name is captured by copy because the handler runs long after this call has returned. A
    // route without parameters answers just its name, since each parameter adds its own leading
    // space.
    return [name](Request& req) {
        std::string out = name;
        for (const auto& [k, v] : req.params) out += " " + k + "=" + v;
        return Response::text(200, out);
    };
}

// The order of the rows is part of the test. The literal category/delete route stands before the
// {item_id}/delete one, which also matches that path, so a POST there answers "category_delete"
// and not "item_delete item_id=category".
std::vector<Route> table() {
    return {
        route("GET", "/static/{tail:.*}", named("static")),
        route("GET", "/login", named("login_page")),
        route("POST", "/login", named("login_submit")),
        route("GET", "/", named("home")),
        route("GET", "/settings", named("settings")),
        route("OPTIONS", "/api/kds/tickets", named("kds_preflight")),
        route("GET", "/api/kds/tickets", named("kds_tickets")),
        route("POST", "/settings/menu/category/delete", named("category_delete")),
        route("POST", "/settings/menu/{item_id}/delete", named("item_delete")),
        route("POST", "/settings/menu/{item_id}/station", named("station")),
        route("POST", "/api/orders/{table_id}/pay", named("pay")),
        route("GET", "/media/menu/{filename}", named("media")),
        route("GET", "/boom", [](Request&) -> Response { throw std::runtime_error("disk I/O error"); }),
    };
}

struct Case {
    const char* method;
    const char* target;
    int status;
    // For a 404 this is the empty body, and for the 500 it is the text of the exception the
    // handler threw.
    const char* body_or_allow;  // body for 200, Allow for 405
};

TEST(Router, AnswersInRegistrationOrder) {
    TestServer srv(table());
    // Two POST routes match /settings/menu/category/delete, yet a GET there expects "POST" once in
    // Allow. In the static tail, %20 becomes a space, while "+" and the malformed %zz stay as they
    // are.
    const Case cases[] = {
        {"GET", "/static/", 200, "static tail="},
        {"GET", "/static/js/core.js", 200, "static tail=js/core.js"},
        {"GET", "/static", 404, ""},
        {"GET", "/", 200, "home"},
        {"GET", "/settings?tab=printers", 200, "settings"},
        {"GET", "/settings/", 404, ""},
        {"GET", "//settings", 404, ""},
        {"GET", "/Settings", 404, ""},
        {"PUT", "/login", 405, "GET, POST"},
        {"HEAD", "/login", 405, "GET, POST"},
        {"OPTIONS", "/login", 405, "GET, POST"},
        {"POST", "/api/kds/tickets", 405, "OPTIONS, GET"},
        {"OPTIONS", "/api/kds/tickets", 200, "kds_preflight"},
        {"OPTIONS", "/nowhere", 404, ""},
        {"POST", "/settings/menu/category/delete", 200, "category_delete"},
        {"POST", "/settings/menu/7/delete", 200, "item_delete item_id=7"},
        {"POST", "/settings/menu/category/station", 200, "station item_id=category"},
        {"GET", "/settings/menu/category/delete", 405, "POST"},
        {"POST", "/api/orders//pay", 404, ""},
        {"GET", "/media/menu/a/b.png", 404, ""},
        // Only parameter values are decoded, and a decoded "/" stays inside its segment.
        {"POST", "/settings/menu/a%2Fb/station", 200, "station item_id=a/b"},
        {"GET", "/static/a%20b+c%zz", 200, "static tail=a b+c%zz"},
        {"GET", "/st%61tic/x", 404, ""},
        {"GET", "/boom", 500, "disk I/O error"},
    };
    Client c(srv.port);  // one keep-alive connection for all of them
    for (const auto& k : cases) {
        // The cases share the same expectations, so the trace is what tells which request failed.
        SCOPED_TRACE(std::string(k.method) + " " + k.target);
        Reply r = c.request(k.method, k.target);
        EXPECT_EQ(r.status, k.status);
        if (k.status == 405) {
            // Allow lists methods in registration order, hence "OPTIONS, GET" for the tickets
            // path. The "-" stands for a missing header and equals none of the expected lists.
            EXPECT_EQ(r.header("Allow").value_or("-"), k.body_or_allow);
            EXPECT_EQ(r.body, "");
        } else {
            EXPECT_EQ(r.body, k.body_or_allow);
            EXPECT_FALSE(r.header("Allow"));
        }
    }
}

// Patterns are checked when the Router is built, so a bad one throws before any request is routed.
TEST(Router, RejectsPatternsItCannotMatch) {
    // A parameter has to fill its whole segment; here the literal "x" shares it.
    EXPECT_THROW(Router({route("GET", "/a/x{id}", named("x"))}), std::invalid_argument);
    // A tail parameter takes the rest of the path, slashes included, so nothing may follow it.
    EXPECT_THROW(Router({route("GET", "/a/{rest:.*}/b", named("x"))}), std::invalid_argument);
}

TEST(Request, HeaderParamAndCookieHelpers) {
    Request req;
    // Two Cookie headers in different letter case: finding "b" below needs both to be searched,
    // and the quotes around abc are not part of the value.
    req.headers = {{"Cookie", "a=1; korvel_session=\"abc\""}, {"cookie", "b=2"},
                   {"X-Thing", "v"}};
    req.params = {{"id", "5"}};
    EXPECT_EQ(req.header("x-thing").value_or(""), "v");
    EXPECT_FALSE(req.header("missing"));
    EXPECT_EQ(req.param("id"), "5");
    // A missing parameter reads as an empty string, whereas a missing header or cookie gives an
    // empty optional.
    EXPECT_EQ(req.param("other"), "");
    EXPECT_EQ(req.cookie("korvel_session").value_or(""), "abc");
    EXPECT_EQ(req.cookie("b").value_or(""), "2");
    // Cookie names must match whole: "korvel" is only the beginning of "korvel_session".
    EXPECT_FALSE(req.cookie("korvel"));
}

}  // namespace
}  // namespace korvel::http::testing
