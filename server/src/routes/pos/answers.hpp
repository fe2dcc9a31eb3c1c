#pragma once
// Answers shared by the terminal's JSON endpoints.

#include <string_view>
#include <vector>

#include "db/outbox.hpp"
#include "http/types.hpp"

namespace korvel::app {
struct AppState;
}

namespace korvel::routes::pos {

// 200 {"ok":true}.
http::Response ok_answer();
// 200 {"hand_back":[{"amount_text","method"}...],"ok":true}: what a refund or a void gives
// back, per method, for the cashier to hand over; amount_text is the currency symbol and the
// amount ("₺242.00").
http::Response hand_back_answer(const std::vector<db::PaymentPair>& hand_back, std::string_view currency);
// A JSON object holding "error" with the given text.
http::Response error_answer(int status, std::string_view text);
// 403 for a staff member without the terminal right.
http::Response pos_forbidden();
// Sends one message on the event bus; nobody listening is fine.
void announce(const app::AppState& state, std::string_view event);

}  // namespace korvel::routes::pos
