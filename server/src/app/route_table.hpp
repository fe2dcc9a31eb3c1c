#pragma once
// The route table: every route of the server with its method, pattern, handler name and body
// kind, in registration order. Handlers are looked up by name in the map the modules fill.

#include <string>
#include <vector>

#include "app/handlers.hpp"
#include "http/types.hpp"

namespace korvel::app {

// Routes in table order whose handler is present in `handlers`. Names without a handler are
// left out (and reported through `missing` when given).
std::vector<http::Route> build_routes(const HandlerMap& handlers,
                                      std::vector<std::string>* missing = nullptr);

// Number of rows in the table.
std::size_t route_table_size();

// Every module's handlers by name.
HandlerMap all_handlers();

}  // namespace korvel::app
