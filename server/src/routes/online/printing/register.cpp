// Handlers of online ticket printing, registered by name for the route table.
#include "app/handlers.hpp"

namespace korvel::routes::online {

void register_printing_handlers(app::HandlerMap& map) {
    (void)map;
}

}  // namespace korvel::routes::online
