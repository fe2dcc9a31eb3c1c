// Handlers of support and cloud services, registered by name for the route table.
#include "app/handlers.hpp"
#include "sync/sync_status.hpp"

namespace korvel::routes::support {

void register_handlers(app::HandlerMap& map) {
    map["sync_status"] = sync::sync_status;
}

}  // namespace korvel::routes::support
