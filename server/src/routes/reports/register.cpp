// Handlers of reports, registered by name for the route table.
#include "app/handlers.hpp"

namespace korvel::routes::reports {

void register_handlers(app::HandlerMap& map) {
    (void)map;
}

}  // namespace korvel::routes::reports
