/*
 * Holds the HTTP interface of the server as a constant table and joins it with the functions that
 * the modules supply. First all_handlers lets the modules fill one map from name to function, then
 * build_routes walks the table, looks up each row's name in that map and returns the routes in
 * table order. The name is the only link between the two sides, so renaming a handler means
 * changing both the table and the module that registers it. No state is kept between calls: the
 * table is constant, and the map and the vector are built anew.
 */
#include "app/route_table.hpp"

#include "app/handlers.hpp"

namespace korvel::app {
namespace {

// One row of the table. The texts are plain pointers to string literals, which lets the whole
// table be a compile-time constant. Rows are filled by position, so the order of these fields must
// match the rows: method, pattern and name share one type, and swapping two of them would still
// compile.
struct RouteRow {
    const char* method;
    // Names in braces stand for variable parts, and "{tail:.*}" also spans slashes, as in
    // "/static/icons/clock.svg". Overlap example: "/settings/menu/category/delete" also fits
    // "/settings/menu/{item_id}/delete" with "category" as the item, which is why its row must
    // come earlier. The same position can hold different ids: "/api/orders/{table_id}/pay" takes a
    // table, "/api/orders/{order_id}/refund" an order.
    const char* pattern;
    // Key into the HandlerMap, compared as exact text: a difference of one letter or of case
    // counts as no handler.
    const char* name;
    // Declared for each row because the method does not settle it:
    // "/settings/printers/{printer_id}/toggle" is a POST with no body, as the path already names
    // the printer.
    http::BodyKind body;
};

using http::BodyKind;

// The whole HTTP interface, in registration order: the first route whose pattern and method
// match takes the request, so the order matters where patterns overlap (the two menu category
// routes come before the menu item routes with an {item_id}).
constexpr RouteRow kRoutes[] = {
    {"GET", "/static/{tail:.*}", "serve_static_ram", BodyKind::none},
    {"GET", "/login", "login_page", BodyKind::none},
    {"POST", "/login", "login_submit", BodyKind::form},
    {"GET", "/register", "register_page", BodyKind::none},
    {"POST", "/register", "register_submit", BodyKind::form},
    {"GET", "/setup", "setup_page", BodyKind::none},
    {"POST", "/api/setup/complete", "setup_complete", BodyKind::json},
    {"POST", "/api/setup/skip", "setup_skip", BodyKind::none},
    {"POST", "/logout", "logout_submit", BodyKind::none},
    {"GET", "/api/events", "sse_events", BodyKind::none},
    {"GET", "/api/sync-status", "sync_status", BodyKind::none},
    {"GET", "/api/version-check", "version_check", BodyKind::none},
    {"POST", "/api/update/install", "install_update", BodyKind::json},
    {"POST", "/api/session/staff", "set_active_staff", BodyKind::json},
    {"POST", "/api/support/ticket", "submit_support_ticket", BodyKind::json},
    {"GET", "/", "home_page", BodyKind::none},
    {"GET", "/cash-register", "cash_register_page", BodyKind::none},
    {"POST", "/cash-register/open", "cash_register_open", BodyKind::form},
    {"POST", "/cash-register/close", "cash_register_close", BodyKind::form},
    {"POST", "/cash-register/movement", "cash_register_movement", BodyKind::form},
    {"POST", "/cash-register/print-z", "cash_register_print_z", BodyKind::none},
    {"GET", "/tabs", "tabs_page", BodyKind::none},
    {"GET", "/api/tabs/customers", "list_tab_customers_api", BodyKind::none},
    {"POST", "/api/tabs/customers", "create_tab_customer_api", BodyKind::json},
    {"POST", "/tabs/{id}/settle", "settle_tab", BodyKind::form},
    {"POST", "/customers/{id}/stamp", "stamp_customer", BodyKind::form},
    {"GET", "/support", "support_page", BodyKind::none},
    {"GET", "/terminal", "index", BodyKind::none},
    {"GET", "/partials/cart/{table_id}", "partial_cart", BodyKind::none},
    {"GET", "/partials/tables", "partial_tables", BodyKind::none},
    {"POST", "/api/orders/{table_id}/items", "update_order_item", BodyKind::json},
    {"POST", "/api/orders/{table_id}/send-kitchen", "send_kitchen", BodyKind::none},
    {"POST", "/api/orders/{table_id}/pay", "pay_order", BodyKind::json},
    {"POST", "/api/orders/{order_id}/refund", "refund_order", BodyKind::none},
    {"POST", "/api/orders/{table_id}/void", "void_order", BodyKind::optional_json},
    {"POST", "/api/orders/{table_id}/transfer", "transfer_order", BodyKind::json},
    {"POST", "/api/orders/{table_id}/merge", "merge_order", BodyKind::json},
    {"POST", "/api/orders/{table_id}/meta", "update_order_meta", BodyKind::json},
    {"GET", "/api/customers/search", "search_customers", BodyKind::none},
    {"POST", "/api/tables/{table_id}/reserve", "reserve_table", BodyKind::json},
    {"GET", "/receipt/{order_id}", "receipt_page", BodyKind::none},
    {"POST", "/api/orders/{order_id}/print-receipt", "print_receipt_direct", BodyKind::none},
    {"POST", "/api/orders/{order_id}/print-kitchen", "print_kitchen_direct", BodyKind::none},
    {"GET", "/api/qr-svg", "qr_svg_image", BodyKind::none},
    {"GET", "/api/payments/recent", "recent_payments", BodyKind::none},
    {"GET", "/online", "online_terminal_page", BodyKind::none},
    {"GET", "/order", "public_order_page", BodyKind::none},
    {"POST", "/api/public/order", "submit_public_order", BodyKind::json},
    {"POST", "/api/webhooks/marketplace/{provider}", "marketplace_webhook", BodyKind::json},
    {"POST", "/settings/integrations/marketplace", "save_marketplace_settings", BodyKind::form},
    {"POST", "/settings/integrations/marketplace/test", "test_marketplace_order", BodyKind::form},
    {"POST", "/api/online/{order_id}/status", "update_online_status", BodyKind::json},
    {"POST", "/api/online/storefront-settings", "save_storefront_settings", BodyKind::json},
    {"POST", "/api/online/pull-storefront", "pull_storefront_now", BodyKind::none},
    {"POST", "/api/sync/pull-orders", "pull_orders_now", BodyKind::none},
    {"POST", "/api/session/branch", "switch_branch_session", BodyKind::json},
    {"GET", "/manifest.webmanifest", "pwa_manifest", BodyKind::none},
    {"POST", "/api/online/{order_id}/print", "print_online_ticket", BodyKind::none},
    {"GET", "/kds", "kds_page", BodyKind::none},
    {"POST", "/kds/{order_id}/ready", "kds_ready", BodyKind::none},
    {"OPTIONS", "/api/kds/tickets", "lan_kds_tickets_preflight", BodyKind::none},
    {"GET", "/api/kds/tickets", "lan_kds_tickets", BodyKind::none},
    {"OPTIONS", "/api/kds/{order_id}/ready", "lan_kds_ready_preflight", BodyKind::none},
    {"POST", "/api/kds/{order_id}/ready", "lan_kds_ready", BodyKind::none},
    {"GET", "/pickup", "pickup_page", BodyKind::none},
    {"GET", "/settings", "settings_page", BodyKind::none},
    {"GET", "/menu", "menu_redirect", BodyKind::none},
    {"POST", "/settings/system", "settings_update", BodyKind::form},
    {"POST", "/settings/qr", "qr_settings_update", BodyKind::form},
    {"POST", "/settings/happy-hour", "happy_hour_update", BodyKind::form},
    {"POST", "/settings/modules/toggle", "module_toggle", BodyKind::form},
    {"POST", "/settings/account/password", "account_change_password", BodyKind::form},
    {"GET", "/settings/backup/download", "backup_download", BodyKind::none},
    {"POST", "/settings/backup/restore", "backup_restore", BodyKind::raw},
    {"POST", "/settings/printers", "printer_update", BodyKind::form},
    {"POST", "/settings/printers/add", "printer_add", BodyKind::form},
    {"POST", "/settings/printers/{printer_id}/toggle", "printer_toggle", BodyKind::none},
    {"POST", "/settings/printers/{printer_id}/delete", "printer_delete", BodyKind::none},
    {"POST", "/settings/printers/{printer_id}/test", "printer_test", BodyKind::none},
    {"POST", "/settings/printers/routing", "printer_routing_save", BodyKind::json},
    {"POST", "/settings/payments/add", "payment_method_add", BodyKind::form},
    {"POST", "/settings/payments/{pm_id}/toggle", "payment_method_toggle", BodyKind::none},
    {"POST", "/settings/payments/{pm_id}/delete", "payment_method_delete", BodyKind::none},
    {"POST", "/settings/staff/add", "staff_add", BodyKind::form},
    {"POST", "/settings/staff/{staff_id}/delete", "staff_delete", BodyKind::none},
    {"POST", "/settings/staff/{staff_id}/role", "staff_update_role", BodyKind::form},
    {"POST", "/settings/staff/{staff_id}/permissions", "staff_update_permissions", BodyKind::form},
    {"POST", "/settings/tables/add", "table_add", BodyKind::form},
    {"POST", "/settings/tables/{table_id}/delete", "table_delete", BodyKind::none},
    {"POST", "/settings/custom-section/toggle", "custom_section_toggle", BodyKind::none},
    {"POST", "/settings/cloud/storefront-orders/toggle", "storefront_intake_toggle", BodyKind::none},
    {"POST", "/settings/custom-section/add", "custom_button_add", BodyKind::form},
    {"POST", "/settings/menu/add", "menu_add", BodyKind::picture_form},
    {"POST", "/settings/menu/{item_id}/image", "menu_upload_image", BodyKind::json},
    {"GET", "/media/menu/{filename}", "serve_menu_image", BodyKind::none},
    {"POST", "/settings/menu/category/delete", "menu_category_delete", BodyKind::form},
    {"POST", "/settings/menu/category/toggle", "menu_category_toggle", BodyKind::form},
    {"POST", "/settings/stations/add", "station_add", BodyKind::form},
    {"POST", "/settings/stations/rename", "station_rename", BodyKind::form},
    {"POST", "/settings/stations/{id}/delete", "station_delete", BodyKind::none},
    {"POST", "/settings/menu/starter", "menu_starter_template", BodyKind::form},
    {"POST", "/settings/menu/{item_id}/delete", "menu_delete", BodyKind::none},
    {"POST", "/settings/menu/{item_id}/toggle", "menu_toggle", BodyKind::none},
    {"POST", "/settings/menu/{item_id}/stock", "menu_set_stock", BodyKind::form},
    {"POST", "/settings/menu/{item_id}/station", "menu_toggle_station", BodyKind::none},
    {"POST", "/settings/options/group", "option_group_add", BodyKind::form},
    {"POST", "/settings/options/group/{group_id}/delete", "option_group_delete", BodyKind::none},
    {"POST", "/settings/options/item", "option_item_add", BodyKind::form},
    {"POST", "/settings/options/item/{item_id}/delete", "option_item_delete", BodyKind::none},
    {"POST", "/settings/options/quick", "option_quick_add", BodyKind::form},
    {"GET", "/reports", "reports_page", BodyKind::none},
    {"GET", "/reports/export.csv", "export_csv", BodyKind::none},
    {"POST", "/reports/shift/open", "shift_open", BodyKind::form},
    {"POST", "/reports/shift/close", "shift_close", BodyKind::form},
};

}  // namespace

// Walks the table rather than the map, so the order in which modules registered has no influence
// on matching, and a handler that no row names is simply unused. A row without a handler does not
// stop the build. Its requests then fall to a later row that matches, if there is one: without
// "menu_category_delete", a POST to "/settings/menu/category/delete" would reach "menu_delete"
// with "category" as the item id.
std::vector<http::Route> build_routes(const HandlerMap& handlers, std::vector<std::string>* missing) {
    std::vector<http::Route> routes;
    // The table size is the upper bound, so adding routes never reallocates; the result is shorter
    // when handlers are absent.
    routes.reserve(std::size(kRoutes));
    for (const auto& row : kRoutes) {
        auto it = handlers.find(row.name);
        if (it == handlers.end()) {
            // Names are appended and the vector is not cleared first, so a caller that reuses one
            // keeps the names of the earlier call. Without a vector the row is passed over
            // silently.
            if (missing) missing->emplace_back(row.name);
            continue;
        }
        routes.push_back(http::Route{row.method, row.pattern, row.name, row.body, it->second});
    }
    return routes;
}

// Counts rows, not usable routes. Starting with an empty `missing`, the routes from build_routes
// plus the missing names add up to this number.
std::size_t route_table_size() { return std::size(kRoutes); }

// Starts from an empty map and passes the same one to every registration function. Handler names
// therefore share one space across all modules and must differ between them. A new module needs
// its declaration in handlers.hpp, its call here and its rows in the table; if the call is left
// out, build_routes finds no handler for those rows and drops them.
HandlerMap all_handlers() {
    HandlerMap map;
    register_frame_handlers(map);
    register_account_handlers(map);
    routes::pos::register_handlers(map);
    // Printing is registered apart from the module's other handlers; online and settings are split
    // in the same way, so each of the three needs both of its calls.
    routes::pos::register_printing_handlers(map);
    routes::online::register_handlers(map);
    routes::online::register_printing_handlers(map);
    routes::kds::register_handlers(map);
    routes::cash_register::register_handlers(map);
    routes::reports::register_handlers(map);
    routes::tabs::register_handlers(map);
    routes::settings::register_handlers(map);
    routes::settings::register_printer_handlers(map);
    routes::support::register_handlers(map);
    return map;
}

}  // namespace korvel::app
