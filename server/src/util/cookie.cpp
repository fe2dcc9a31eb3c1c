/*
 * Walks the header pair by pair through shrinking views, copying only the matching value.
 */
#include "util/cookie.hpp"

#include "util/ows.hpp"

namespace korvel::util {

std::optional<std::string> find_cookie(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto semi = header.find(';');
        std::string_view pair = header.substr(0, semi);
        // Advancing before the checks lets each continue reach the next pair.
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        // Splits at the first equals sign: a=b=c yields b=c.
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        if (trim_ows(pair.substr(0, eq)) != name) continue;
        std::string_view value = trim_ows(pair.substr(eq + 1));
        // A lone quote stays as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace korvel::util
