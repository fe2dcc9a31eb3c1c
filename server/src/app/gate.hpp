#pragma once
// The session gate in front of every request, before routing. Public paths pass untouched;
// every other request needs a business session (a verified `korvel_biz` naming an active
// business) and, while the cloud is enabled and online, that business must hold a sync token.
// Refusals: 401 with an empty body under "/api/" and "/partials/", else 303 to "/login".
// The gate tests no staff right and never reads the body. It marks no_store every request
// behind the business cookie, and the order answers of the public paths ("/api/public/order"
// and those under "/api/kds/"), so that no cache keeps them.

#include <optional>
#include <string_view>

#include "http/types.hpp"

namespace korvel::app {

// True for the paths that need no session: "/login", "/register", "/logout", "/order",
// "/pickup", "/events", "/api/events", "/api/public/order", "/manifest.webmanifest", and every
// path under "/static/", "/api/kds/" and "/api/webhooks/marketplace/". Byte for byte,
// case-sensitive, on the raw path without its query.
bool is_public_path(std::string_view path);

// The gate (an http::Gate). nullopt passes the request on. A request without an AppState in
// its application data is answered 500 like a handler's missing state: the gate fails closed.
std::optional<http::Response> session_gate(http::Request& req);

}  // namespace korvel::app
