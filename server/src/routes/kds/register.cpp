// Handlers of the kitchen display, registered by name for the route table.
#include "app/handlers.hpp"

namespace korvel::routes::kds {

// Declared here by hand, so each signature must match its definition in this namespace; a changed
// name or parameter list surfaces only at link time.
http::Response kds_page(http::Request& req);
http::Response kds_ready(http::Request& req);
http::Response pickup_page(http::Request& req);
http::Response lan_kds_tickets(http::Request& req);
http::Response lan_kds_tickets_preflight(http::Request& req);
http::Response lan_kds_ready(http::Request& req);
http::Response lan_kds_ready_preflight(http::Request& req);

// The string keys are what the route table looks up, so renaming one means changing the table too.
void register_handlers(app::HandlerMap& map) {
    map["kds_page"] = kds_page;
    map["kds_ready"] = kds_ready;
    map["pickup_page"] = pickup_page;
    map["lan_kds_tickets"] = lan_kds_tickets;
    map["lan_kds_tickets_preflight"] = lan_kds_tickets_preflight;
    map["lan_kds_ready"] = lan_kds_ready;
    map["lan_kds_ready_preflight"] = lan_kds_ready_preflight;
}

}  // namespace korvel::routes::kds
