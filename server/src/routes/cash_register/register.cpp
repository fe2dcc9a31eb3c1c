// Handlers of the cash register, registered by name for the route table.
#include "app/handlers.hpp"
#include "routes/cash_register/page.hpp"
#include "routes/cash_register/shifts.hpp"
#include "routes/cash_register/z_report.hpp"

namespace korvel::routes::cash_register {

void register_handlers(app::HandlerMap& map) {
    map["cash_register_page"] = cash_register_page;
    map["cash_register_open"] = cash_register_open;
    map["cash_register_close"] = cash_register_close;
    map["cash_register_movement"] = cash_register_movement;
    map["cash_register_print_z"] = cash_register_print_z;
}

}  // namespace korvel::routes::cash_register
