// Handlers of the direct print routes, registered by name for the route table.
#include "app/handlers.hpp"

namespace korvel::routes::pos {

void register_printing_handlers(app::HandlerMap& map) {
    (void)map;
}

}  // namespace korvel::routes::pos
