// Handlers of support and cloud services, registered by name for the route table.
#include "app/handlers.hpp"
#include "routes/support/tickets.hpp"
#include "routes/support/update.hpp"
#include "sync/sync_status.hpp"

namespace korvel::routes::support {

void register_handlers(app::HandlerMap& map) {
    map["sync_status"] = sync::sync_status;
    map["version_check"] = version_check;
    map["install_update"] = install_update;
    map["support_page"] = support_page;
    map["submit_support_ticket"] = submit_support_ticket;
}

}  // namespace korvel::routes::support
