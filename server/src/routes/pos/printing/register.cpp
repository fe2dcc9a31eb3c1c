// Handlers of the direct print routes, registered by name for the route table.
#include "app/handlers.hpp"
#include "routes/pos/printing/print_direct.hpp"

namespace korvel::routes::pos {

void register_printing_handlers(app::HandlerMap& map) {
    map["print_receipt_direct"] = print_receipt_direct;
    map["print_kitchen_direct"] = print_kitchen_direct;
    map["receipt_page"] = receipt_page;
}

}  // namespace korvel::routes::pos
