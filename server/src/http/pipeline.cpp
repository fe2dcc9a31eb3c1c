/*
 * Decides what answers a request and keeps exceptions of handlers away from the caller. dispatch()
 * stops at the first refusal, in the order gate, coding, router, and otherwise leaves a route for
 * call_handler(). call_handler() and call_deferred() both run through guarded(), which logs an
 * exception and turns it into a 500.
 */
#include "http/pipeline.hpp"

#include <exception>

#include "http/log.hpp"
#include "util/work_scope.hpp"

namespace korvel::http {

Dispatch dispatch(const Application& app, Request& req) {
    Dispatch d;
    if (app.gate) {
        if (auto refused = app.gate(req)) {
            d.answer = std::move(*refused);
            return d;
        }
    }
    auto coding = negotiate_coding(req.header("Accept-Encoding"));
    if (!coding) {
        d.answer = not_acceptable();
        return d;
    }
    // Set before routing, so that a 404 or 405 also carries the negotiated coding.
    d.coding = *coding;
    RouteMatch m = app.router.match(req.method, req.path);
    if (!m.route) {
        Response r = Response::empty(m.status);
        if (m.status == 405) r.headers.push_back({"Allow", std::move(m.allow)});
        d.answer = std::move(r);
        return d;
    }
    // Points into the router's own list, so `app` has to outlive the Dispatch.
    d.route = m.route;
    req.params = std::move(m.params);
    return d;
}

namespace {

template <class F>
Response guarded(F&& f, std::string_view what) {
    const util::WorkScope piece;
    try {
        return f();
    } catch (const std::exception& e) {
        framework_logger(kAppLogTarget)->error("{}: {}", what, e.what());
        return Response::text(500, e.what());
    } catch (...) {
        framework_logger(kAppLogTarget)->error("{}: unknown exception", what);
        return Response::empty(500);
    }
}

}  // namespace

Response call_handler(const Route& route, Request& req) {
    return guarded([&] { return route.handler(req); }, route.name);
}

Response call_deferred(const std::function<Response()>& work) {
    return guarded([&] { return work(); }, "deferred handler");
}

}  // namespace korvel::http
