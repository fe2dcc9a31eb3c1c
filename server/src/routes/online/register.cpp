// Handlers of online ordering, registered by name for the route table.
#include "app/handlers.hpp"

namespace korvel::routes::online {

// These handlers are defined in other source files of this namespace and declared here without a
// header. Name, namespace and parameters must match the definitions, or the program won't link.
http::Response online_terminal_page(http::Request& req);
http::Response public_order_page(http::Request& req);
http::Response submit_public_order(http::Request& req);
http::Response marketplace_webhook(http::Request& req);
http::Response save_marketplace_settings(http::Request& req);
http::Response test_marketplace_order(http::Request& req);
http::Response update_online_status(http::Request& req);
http::Response pull_storefront_now(http::Request& req);
http::Response pull_orders_now(http::Request& req);
http::Response save_storefront_settings(http::Request& req);

// Each key repeats its function's name as text, so renaming a function here leaves the key that is
// looked up unchanged.
void register_handlers(app::HandlerMap& map) {
    map["online_terminal_page"] = online_terminal_page;
    map["public_order_page"] = public_order_page;
    map["submit_public_order"] = submit_public_order;
    map["marketplace_webhook"] = marketplace_webhook;
    map["save_marketplace_settings"] = save_marketplace_settings;
    map["test_marketplace_order"] = test_marketplace_order;
    map["update_online_status"] = update_online_status;
    // The two pulls aren't interchangeable: this one needs can_online and answers with the order
    // list, while pull_orders_now checks no staff right and answers only {"ok":true}.
    map["pull_storefront_now"] = pull_storefront_now;
    map["pull_orders_now"] = pull_orders_now;
    map["save_storefront_settings"] = save_storefront_settings;
}

}  // namespace korvel::routes::online
