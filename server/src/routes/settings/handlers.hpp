#pragma once
// The settings form handlers and the menu picture routes. Every form needs the settings right
// (refusals as each handler's comment says), trims its texts, ends with a 303 back to its tab
// also when the write failed, and starts the cloud push of the section it changed.

#include <optional>
#include <string>
#include <filesystem>

#include "http/types.hpp"

namespace korvel::routes::settings {

// Venue settings row (403 "Manager access required"; custom_section_toggle 403 empty).
http::Response settings_update(http::Request& req);
http::Response module_toggle(http::Request& req);
http::Response storefront_intake_toggle(http::Request& req);
http::Response custom_section_toggle(http::Request& req);
http::Response qr_settings_update(http::Request& req);
http::Response happy_hour_update(http::Request& req);

// Menu items, categories, stock, station (403 "Manager access required").
http::Response menu_add(http::Request& req);
http::Response menu_delete(http::Request& req);
http::Response menu_toggle(http::Request& req);
http::Response menu_set_stock(http::Request& req);
http::Response menu_toggle_station(http::Request& req);
http::Response menu_category_delete(http::Request& req);
http::Response menu_category_toggle(http::Request& req);
http::Response menu_redirect(http::Request& req);
http::Response menu_starter_template(http::Request& req);

// Option groups and their options (403 "Manager access required").
http::Response option_group_add(http::Request& req);
http::Response option_group_delete(http::Request& req);
http::Response option_item_add(http::Request& req);
http::Response option_item_delete(http::Request& req);
http::Response option_quick_add(http::Request& req);

// Kitchen stations (403 "Manager access required").
http::Response station_add(http::Request& req);
http::Response station_rename(http::Request& req);
http::Response station_delete(http::Request& req);

// Tables and custom buttons (403 with an empty body).
http::Response table_add(http::Request& req);
http::Response custom_button_add(http::Request& req);
http::Response table_delete(http::Request& req);

// Staff members (403 "Manager access required").
http::Response staff_add(http::Request& req);
http::Response staff_update_role(http::Request& req);
http::Response staff_update_permissions(http::Request& req);
http::Response staff_delete(http::Request& req);

// Payment methods (403 "Manager access required").
http::Response payment_method_add(http::Request& req);
http::Response payment_method_delete(http::Request& req);
http::Response payment_method_toggle(http::Request& req);

// The business password change (without the right: 303 to the first permitted module).
http::Response account_change_password(http::Request& req);

// The backup download: a ZIP of six CSV files (403 with an empty body).
http::Response backup_download(http::Request& req);

// The backup restore from a raw SQLite database body (403 {"message":"Yetkisiz","ok":false}).
http::Response backup_restore(http::Request& req);

// Menu pictures: the JSON upload (403 {"ok":false,"error":"Manager access required"}) and the
// served files.
http::Response menu_upload_image(http::Request& req);
http::Response serve_menu_image(http::Request& req);

// Decodes a base64 data URL of a png, jpeg, webp or gif picture of 1 byte to 2 MiB and writes
// it as <new uuid>.<ext> into <data_dir>/menu_images; returns its served path
// "/media/menu/<file>", or nothing when the picture is refused or cannot be written.
std::optional<std::string> save_menu_image(const std::filesystem::path& data_dir,
                                           std::string_view data_url);

}  // namespace korvel::routes::settings
