#include "routes/pos/answers.hpp"

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "records/json_write.hpp"

namespace korvel::routes::pos {

http::Response ok_answer() { return http::Response::json_text("{\"ok\":true}"); }

http::Response error_answer(int status, std::string_view text) {
    nlohmann::json j = {{"error", text}};
    return http::Response::json_text(records::dump_compact(j), status);
}

http::Response pos_forbidden() { return error_answer(403, "Role not permitted to use the terminal"); }

void announce(const app::AppState& state, std::string_view event) {
    if (state.events) state.events->send(std::string(event));
}

}  // namespace korvel::routes::pos
