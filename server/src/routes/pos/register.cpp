// Handlers of the POS terminal, registered by name for the route table.
#include "app/handlers.hpp"
#include "routes/pos/money_handlers.hpp"
#include "routes/pos/pages.hpp"
#include "routes/pos/table_routes.hpp"

namespace korvel::routes::pos {

// Assignment through [] replaces an entry that already has the same key, so a name used twice in
// one map silently keeps the later handler. The printing handlers have a registration function of
// their own.
void register_handlers(app::HandlerMap& map) {
    map["update_order_item"] = update_order_item;
    map["update_order_meta"] = update_order_meta;
    map["send_kitchen"] = send_kitchen;
    map["transfer_order"] = transfer_order;
    map["merge_order"] = merge_order;
    map["reserve_table"] = reserve_table;
    map["search_customers"] = search_customers;
    map["qr_svg_image"] = qr_svg_image;
    map["pay_order"] = pay_order;
    map["refund_order"] = refund_order;
    map["void_order"] = void_order;
    map["recent_payments"] = recent_payments;
    map["home_page"] = home_page;
    // Despite its general name, this handler draws the GET /terminal screen.
    map["index"] = index;
    map["partial_tables"] = partial_tables;
    map["partial_cart"] = partial_cart;
}

}  // namespace korvel::routes::pos
