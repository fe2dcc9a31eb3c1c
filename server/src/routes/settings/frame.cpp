#include "routes/settings/frame.hpp"

namespace korvel::routes::settings {

http::Response manager_required() {
    http::Response r;
    r.status = 403;
    r.body = "Manager access required";
    return r;
}

bool can_settings(const app::AppState& state, const http::Request& req) {
    return accounts::staff_session(state, req).can_settings;
}

}  // namespace korvel::routes::settings
