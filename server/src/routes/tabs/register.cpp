// Handlers of customer tabs, registered by name for the route table.
#include "app/handlers.hpp"

namespace korvel::routes::tabs {

void register_handlers(app::HandlerMap& map) {
    (void)map;
}

}  // namespace korvel::routes::tabs
