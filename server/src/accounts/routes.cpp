// Handlers of sign-in, registration, staff PIN and branch switch, registered by name for the route table.
#include "app/handlers.hpp"

namespace korvel::app {

void register_account_handlers(app::HandlerMap& map) {
    (void)map;
}

}  // namespace korvel::app
