/*
 * Turns missing application data or a refused path parameter into a finished response that
 * handlers can return unchanged.
 */
#include "app/extract.hpp"

#include "app/state.hpp"

namespace korvel::app {

Extracted<AppState> extract_app_state(const http::Request& req) {
    return extract_app_data<AppState>(req, "AppState");
}

http::Response refusal_response(const records::Refusal& r) {
    return http::Response::text(r.status, r.text);
}

// The parameter's reader decides the refusal's status and text.
Extracted<std::int64_t> extract_path_i64(const http::Request& req, std::string_view name) {
    return from_read(records::read_path_i64(req.param(name)));
}

}  // namespace korvel::app
