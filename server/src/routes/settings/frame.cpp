#include "routes/settings/frame.hpp"

#include <string>

#include "util/strings.hpp"

namespace korvel::routes::settings {

http::Response manager_required() {
    http::Response r;
    r.status = 403;
    r.body = "Manager access required";
    return r;
}

http::Response back_with_reason(const http::Request& req, std::string_view location,
                                std::string_view tr, std::string_view en) {
    const std::string_view why = accounts::request_lang(req) == "en" ? en : tr;
    const auto hash = location.find('#');
    std::string to(location.substr(0, hash));
    to += to.find('?') == std::string::npos ? "?err=" : "&err=";
    to += util::percent_encode(why);
    if (hash != std::string_view::npos) to += location.substr(hash);
    return http::Response::see_other(to);
}

bool can_settings(const app::AppState& state, const http::Request& req) {
    return accounts::staff_session(state, req).can_settings;
}

}  // namespace korvel::routes::settings
