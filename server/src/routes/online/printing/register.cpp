// Handlers of online ticket printing, registered by name for the route table.
#include "app/handlers.hpp"
#include "http/types.hpp"

namespace korvel::routes::online {

http::Response print_online_ticket(http::Request& req);

void register_printing_handlers(app::HandlerMap& map) {
    map["print_online_ticket"] = print_online_ticket;
}

}  // namespace korvel::routes::online
