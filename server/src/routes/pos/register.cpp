// Handlers of the POS terminal, registered by name for the route table.
#include "app/handlers.hpp"

namespace korvel::routes::pos {

void register_handlers(app::HandlerMap& map) {
    (void)map;
}

}  // namespace korvel::routes::pos
