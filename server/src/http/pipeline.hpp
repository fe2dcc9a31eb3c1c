#pragma once
// The application every worker serves: the gate, then response compression, then the router.
// Everything here is independent of the socket layer; the server feeds it parsed requests.

#include <memory>
#include <optional>

#include "http/compress.hpp"
#include "http/router.hpp"
#include "http/types.hpp"

namespace korvel::http {

struct Application {
    Router router;
    Gate gate;                             // may be empty: every request passes
    std::shared_ptr<const AppData> data;   // handed to handlers as Request::app
};

struct Dispatch {
    // An answer given before any handler: the gate's (never encoded), the 406, or the
    // router's 404/405. When set, `route` is nullptr.
    std::optional<Response> answer;
    const Route* route = nullptr;  // the route that takes the request; params are filled
    Coding coding = Coding::identity;  // what the answer is to be encoded with
};

// Runs the gate, negotiates the coding and routes `req` (whose method, path and headers are
// set). Fills req.params for the chosen route.
Dispatch dispatch(const Application& app, Request& req);

// Runs the route's handler. An exception becomes 500 with its message as a plain body (the
// database errors' display text), logged at error level.
Response call_handler(const Route& route, Request& req);

// Runs deferred work the same way (used on the blocking pool).
Response call_deferred(const std::function<Response()>& work);

}  // namespace korvel::http
