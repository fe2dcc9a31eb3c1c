// Handlers of customer tabs, registered by name for the route table.
#include "app/handlers.hpp"
#include "routes/tabs/tabs.hpp"

namespace korvel::routes::tabs {

void register_handlers(app::HandlerMap& map) {
    map["tabs_page"] = tabs_page;
    map["settle_tab"] = settle_tab;
    map["stamp_customer"] = stamp_customer;
    map["list_tab_customers_api"] = list_tab_customers_api;
    map["create_tab_customer_api"] = create_tab_customer_api;
}

}  // namespace korvel::routes::tabs
