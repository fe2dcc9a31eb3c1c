// Handlers of the static assets, the manifest and the event stream, registered by name for the route table.
#include "app/handlers.hpp"
#include "app/static_assets.hpp"

namespace korvel::app {

void register_frame_handlers(app::HandlerMap& map) {
    map["serve_static_ram"] = serve_static_ram;
    map["pwa_manifest"] = pwa_manifest;
    map["sse_events"] = sse_events;
}

}  // namespace korvel::app
