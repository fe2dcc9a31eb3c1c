// Handlers of printer settings, registered by name for the route table.
#include "app/handlers.hpp"

namespace korvel::routes::settings {

void register_printer_handlers(app::HandlerMap& map) {
    (void)map;
}

}  // namespace korvel::routes::settings
