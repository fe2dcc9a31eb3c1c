/*
 * Turns the results and refusals of the terminal's handlers into JSON responses and passes their
 * event names to the event bus, holding no state of its own.
 */
#include "routes/pos/answers.hpp"

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "db/money.hpp"
#include "records/json_write.hpp"

namespace korvel::routes::pos {

http::Response ok_answer() { return http::Response::json_text("{\"ok\":true}"); }

http::Response hand_back_answer(const std::vector<db::PaymentPair>& hand_back, std::string_view currency) {
    // Starting from an explicit array keeps hand_back as [] when nothing is given back; a default
    // JSON value would be written as null.
    nlohmann::json rows = nlohmann::json::array();
    for (const db::PaymentPair& p : hand_back)
        rows.push_back({{"amount_text", std::string(currency) + db::format_cents(p.amount_cents)}, {"method", p.method}});
    nlohmann::json j = {{"hand_back", rows}, {"ok", true}};
    return http::Response::json_text(records::dump_compact(j));
}

http::Response error_answer(int status, std::string_view text) {
    nlohmann::json j = {{"error", text}};
    return http::Response::json_text(records::dump_compact(j), status);
}

http::Response pos_forbidden() { return error_answer(403, "Role not permitted to use the terminal"); }

void announce(const app::AppState& state, std::string_view event) {
    // Without a bus the event is dropped, so the caller's answer does not depend on it.
    if (state.events) state.events->send(std::string(event));
}

}  // namespace korvel::routes::pos
