// Handlers of settings and menu management, registered by name for the route table.
#include "app/handlers.hpp"
#include "routes/settings/handlers.hpp"
#include "routes/settings/page.hpp"

namespace korvel::routes::settings {

// Fills the handler map for the settings page, menu, options, stations, tables, staff, payment
// methods, backup and password change. Each entry ties a text key to a function, so a key has to
// match the name the route table uses for it. The printer handlers go into the same type of map
// through a separate call, register_printer_handlers.
void register_handlers(app::HandlerMap& map) {
    map["settings_page"] = settings_page;
    map["settings_update"] = settings_update;
    map["module_toggle"] = module_toggle;
    map["storefront_intake_toggle"] = storefront_intake_toggle;
    map["custom_section_toggle"] = custom_section_toggle;
    map["qr_settings_update"] = qr_settings_update;
    map["happy_hour_update"] = happy_hour_update;

    map["menu_add"] = menu_add;
    map["menu_delete"] = menu_delete;
    map["menu_toggle"] = menu_toggle;
    map["menu_set_stock"] = menu_set_stock;
    map["menu_toggle_station"] = menu_toggle_station;
    map["menu_category_delete"] = menu_category_delete;
    map["menu_category_toggle"] = menu_category_toggle;
    map["menu_redirect"] = menu_redirect;
    map["menu_starter_template"] = menu_starter_template;
    map["menu_upload_image"] = menu_upload_image;
    map["serve_menu_image"] = serve_menu_image;

    map["option_group_add"] = option_group_add;
    map["option_group_delete"] = option_group_delete;
    map["option_item_add"] = option_item_add;
    map["option_item_delete"] = option_item_delete;
    map["option_quick_add"] = option_quick_add;

    map["station_add"] = station_add;
    map["station_rename"] = station_rename;
    map["station_delete"] = station_delete;

    map["table_add"] = table_add;
    // A custom button is a row of tables_rooms just like a regular table, so table_delete removes
    // both kinds by id.
    map["custom_button_add"] = custom_button_add;
    map["table_delete"] = table_delete;

    map["staff_add"] = staff_add;
    // Writes the role and, if one was sent, the PIN, but leaves the stored rights alone;
    // staff_update_permissions rewrites all five rights with the role.
    map["staff_update_role"] = staff_update_role;
    map["staff_update_permissions"] = staff_update_permissions;
    // Sets active to 0 and keeps the row.
    map["staff_delete"] = staff_delete;

    map["payment_method_add"] = payment_method_add;
    map["payment_method_delete"] = payment_method_delete;
    map["payment_method_toggle"] = payment_method_toggle;

    map["backup_download"] = backup_download;
    map["backup_restore"] = backup_restore;
    map["account_change_password"] = account_change_password;
}

}  // namespace korvel::routes::settings
