// Handlers of the kitchen display, registered by name for the route table.
#include "app/handlers.hpp"

namespace korvel::routes::kds {

void register_handlers(app::HandlerMap& map) {
    (void)map;
}

}  // namespace korvel::routes::kds
