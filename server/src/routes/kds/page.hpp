#pragma once
// The kitchen display page's own part (inside the shared page frame).

#include <string>

#include "app/render.hpp"
#include "db/db.hpp"
#include "http/types.hpp"

namespace korvel::app {
struct AppState;
}

namespace korvel::routes::kds {

// The view of template "partials/kds_board" for the selected station ("all" for none):
// station tabs, the remote tablet link (only with a session business) and the ticket cards.
// Database failures give empty lists.
app::View kds_board_view(const app::AppState& state, const http::Request& req, const db::Db& db,
                         const std::string& station);

}  // namespace korvel::routes::kds
