// Handlers of the cash register, registered by name for the route table.
#include "app/handlers.hpp"

namespace korvel::routes::cash_register {

void register_handlers(app::HandlerMap& map) {
    (void)map;
}

}  // namespace korvel::routes::cash_register
