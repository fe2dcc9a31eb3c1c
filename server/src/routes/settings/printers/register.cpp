// Handlers of printer settings, registered by name for the route table.
#include "app/handlers.hpp"
#include "routes/settings/printers/printers.hpp"

namespace korvel::routes::settings {

void register_printer_handlers(app::HandlerMap& map) {
    map["printer_update"] = printer_update;
    map["printer_add"] = printer_add;
    map["printer_toggle"] = printer_toggle;
    map["printer_delete"] = printer_delete;
    map["printer_test"] = printer_test;
    map["printer_routing_save"] = printer_routing_save;
}

}  // namespace korvel::routes::settings
