// Handlers of support and cloud services, registered by name for the route table.
#include "app/handlers.hpp"

namespace korvel::routes::support {

void register_handlers(app::HandlerMap& map) {
    (void)map;
}

}  // namespace korvel::routes::support
