/*
 * Binds port 0 and reads the real port back from start, so a test can build its URL as soon as the
 * constructor returns.
 */
#pragma once
// Starts an http::Server on 127.0.0.1 with a free port for one test.

#include <functional>
#include <memory>

#include "http/server.hpp"

namespace korvel::http::testing {

struct TestServer {
    std::unique_ptr<Server> server;
    std::uint16_t port = 0;

    explicit TestServer(std::vector<Route> routes,
                        std::function<void(ServerOptions&)> adjust = {}) {
        ServerOptions o;
        o.listen = "127.0.0.1:0";
        o.workers = 2;
        o.routes = std::move(routes);
        // Runs after the defaults, so it can replace any of them; an empty function is skipped.
        if (adjust) adjust(o);
        server = std::make_unique<Server>(std::move(o));
        // at(0) throws if start returns no port.
        port = server->start().at(0);
    }
    ~TestServer() {
        server->stop();
        server->run();
    }
};

inline Route route(std::string method, std::string pattern, Handler h,
                   BodyKind body = BodyKind::none) {
    return Route{std::move(method), std::move(pattern), "r", body, std::move(h)};
}

}  // namespace korvel::http::testing
