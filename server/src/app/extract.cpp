#include "app/extract.hpp"

#include "app/state.hpp"

namespace korvel::app {

Extracted<AppState> extract_app_state(const http::Request& req) {
    return extract_app_data<AppState>(req, "AppState");
}

}  // namespace korvel::app
