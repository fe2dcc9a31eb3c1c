#include "app/gate.hpp"

#include "accounts/cookies.hpp"
#include "accounts/registry.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "util/strings.hpp"
#include "util/text.hpp"

namespace korvel::app {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

http::Response refuse(std::string_view path, bool remove_cookies) {
    if (starts_with(path, "/api/") || starts_with(path, "/partials/")) {
        auto r = http::Response::empty(401);
        if (remove_cookies) r.add_header("Set-Cookie", accounts::removal_cookie("korvel_biz"));
        return r;
    }
    auto r = http::Response::see_other("/login");
    if (remove_cookies) {
        r.add_header("Set-Cookie", accounts::removal_cookie("korvel_biz"));
        r.add_header("Set-Cookie", accounts::removal_cookie("korvel_staff"));
    }
    return r;
}

}  // namespace

bool is_public_path(std::string_view path) {
    static constexpr std::string_view exact[] = {
        "/login",  "/register",   "/logout",           "/order",
        "/pickup", "/events",     "/api/events",       "/api/public/order",
        "/manifest.webmanifest",
    };
    for (auto e : exact)
        if (path == e) return true;
    return starts_with(path, "/static/") || starts_with(path, "/api/kds/") ||
           starts_with(path, "/api/webhooks/marketplace/");
}

std::optional<http::Response> session_gate(http::Request& req) {
    std::string_view path = req.path.empty() ? std::string_view("/") : std::string_view(req.path);
    // One of the venue's own devices, whatever the path: its cookie's code verifies (no
    // lookup), so the bounds can keep room for it that a flood of anonymous clients cannot take.
    if (auto biz = req.cookie("korvel_biz"))
        req.signed_in = accounts::verify_cookie_value("korvel_biz", *biz).has_value();
    if (is_public_path(path)) {
        // Orders on public paths are the guests' and the kitchen's: no cache keeps them.
        req.no_store = path == "/api/public/order" || starts_with(path, "/api/kds/");
        return std::nullopt;
    }
    // Everything behind the business cookie (pages, customers, reports, the backup) is the
    // venue's alone, and so are the refusals below.
    req.no_store = true;

    auto state = extract_app_state(req);
    if (!state) return state.failure;

    auto biz = accounts::session_business(state->accounts, req);
    if (!biz) return refuse(path, false);

    if (!util::trim(biz->sync_token).empty()) return std::nullopt;
    if (!state->sync.enabled) return std::nullopt;
    if (!state->sync.is_online()) return std::nullopt;
    return refuse(path, true);
}

}  // namespace korvel::app
