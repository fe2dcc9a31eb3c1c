#pragma once
// The router: routes are tried in registration order and the first whose pattern and method
// match takes the request. Patterns are matched against the raw (still percent-encoded) path;
// only the captured parameter values are percent-decoded, so a decoded "/" never splits a
// segment. No path normalisation: "/settings/" and "/settings" are different paths.
//
// Pattern syntax: literal segments, "{name}" for one whole non-empty segment, and a final
// "{name:.*}" for the rest of the path, slashes included (may be empty).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/types.hpp"

namespace korvel::http {

struct RouteMatch {
    // The route that takes the request; nullptr when none does.
    const Route* route = nullptr;
    std::vector<std::pair<std::string, std::string>> params;
    // When route is nullptr: 404 when no pattern matched the path, else 405 with `allow`
    // listing the matched routes' methods in registration order (", " separated).
    int status = 404;
    std::string allow;
};

class Router {
public:
    Router() = default;
    // Throws std::invalid_argument for a pattern with a parameter that is not a whole segment
    // or a tail parameter that is not last.
    explicit Router(std::vector<Route> routes);

    // Safe to call from any number of threads at once.
    RouteMatch match(std::string_view method, std::string_view path) const;

    const std::vector<Route>& routes() const { return routes_; }

private:
    struct Piece {
        enum Kind { literal, segment, tail } kind;
        std::string text;  // literal text, or the parameter name
    };
    std::vector<Route> routes_;
    std::vector<std::vector<Piece>> compiled_;

    static std::vector<Piece> compile(const std::string& pattern);
    static bool match_pattern(const std::vector<Piece>& pieces, std::string_view path,
                              std::vector<std::pair<std::string, std::string>>* params);
};

// Percent-decodes %XX sequences; anything else (a "+" included) is kept as it stands, and a
// "%" without two hexadecimal digits stays unchanged.
std::string percent_decode_path(std::string_view s);

// The path part of a request target ("/a/b?x=1" -> "/a/b"); an absolute-form target
// ("http://host/a") gives its path. The query is what follows the first "?".
std::string_view target_path(std::string_view target);
std::string_view target_query(std::string_view target);

}  // namespace korvel::http
