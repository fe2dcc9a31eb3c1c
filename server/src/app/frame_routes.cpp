// Handlers of the static assets, the manifest and the event stream, registered by name for the route table.
#include "app/handlers.hpp"

namespace korvel::app {

void register_frame_handlers(app::HandlerMap& map) {
    (void)map;
}

}  // namespace korvel::app
