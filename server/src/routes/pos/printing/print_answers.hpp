#pragma once
// What the three direct print routes (terminal and online orders terminal) share: the start of
// every request and the JSON answers.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/db.hpp"
#include "http/types.hpp"

namespace korvel::routes::print_routes {

struct PrintRequest {
    std::int64_t order_id = 0;
    db::Db db;
};

// The application state, the path's order id and the `can_pos` right (403 with an empty body
// without it), then the request's database.
inline app::Extracted<PrintRequest> print_request(http::Request& req) {
    using E = app::Extracted<PrintRequest>;
    auto state = app::extract_app_state(req);
    if (!state) return E::fail(state.failure);
    auto order_id = app::extract_path_i64(req, "order_id");
    if (!order_id) return E::fail(order_id.failure);
    if (!accounts::staff_session(*state, req).can_pos) return E::fail(http::Response::empty(403));
    return E::ok(std::make_shared<PrintRequest>(
        PrintRequest{*order_id, accounts::request_db(*state, req)}));
}

// 200 {"message", "no_printer": true, "ok": false}: nothing was printed.
inline http::Response no_printer_answer(const char* message) {
    nlohmann::json body = {{"message", message}, {"no_printer", true}, {"ok", false}};
    return http::Response::json_text(body.dump());
}

// 200 {"ok": true, "printed": n} for n >= 1 jobs, else the no-printer answer.
inline http::Response printed_answer(std::size_t n, const char* no_printer_message) {
    if (n == 0) return no_printer_answer(no_printer_message);
    nlohmann::json body = {{"ok", true}, {"printed", n}};
    return http::Response::json_text(body.dump());
}

}  // namespace korvel::routes::print_routes
