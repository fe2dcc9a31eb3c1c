#include "app/extract.hpp"

#include "app/state.hpp"
#include "util/log.hpp"

namespace korvel::app {

void log_missing_app_data(const char* type_name, const http::Request& req) {
    util::logger(util::kLogHttpApp)
        ->debug("application data {} is not registered; request to {}", type_name, req.path);
}

Extracted<AppState> extract_app_state(const http::Request& req) {
    return extract_app_data<AppState>(req);
}

}  // namespace korvel::app
