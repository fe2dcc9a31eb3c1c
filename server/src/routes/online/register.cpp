// Handlers of online ordering, registered by name for the route table.
#include "app/handlers.hpp"

namespace korvel::routes::online {

void register_handlers(app::HandlerMap& map) {
    (void)map;
}

}  // namespace korvel::routes::online
