#pragma once
// GET /settings: the one page from which a manager edits the whole venue configuration. One of
// seven sections is rendered per request (query key `tab`); every form on it posts to its own
// route and comes back here with a 303.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/staff.hpp"
#include "app/render.hpp"
#include "db/floor.hpp"
#include "db/menu.hpp"
#include "db/printer_settings.hpp"
#include "db/reference.hpp"
#include "db/settings.hpp"
#include "db/storefront.hpp"
#include "http/types.hpp"

namespace korvel::routes::settings {

// Everything any section of the page shows, read from the request's databases.
struct SettingsView {
    accounts::StaffSession staff_ctx;
    std::string tab;  // normalised, see settings_tab
    std::string business_id_label;  // "#" and the business id; "#1" without one
    std::string business_name;
    std::string business_email;
    std::string venue_slug;  // the table QR address's venue key
    std::optional<std::string> msg, err;
    std::vector<db::MarketplaceIntegration> marketplace_rows;  // by provider; secrets never shown
    db::PosSettings venue_settings;
    db::PrinterSettings printer_config;
    std::vector<std::string> windows_printers;  // only for the printers section
    std::vector<db::PrinterEntry> printer_rows;
    std::string routing_rules_json = "{}";
    std::vector<db::PaymentMethod> payment_method_rows;
    std::vector<db::FloorTable> floor_tables;    // regular tables and rooms
    std::vector<db::FloorTable> custom_buttons;  // quick-service buttons
    std::vector<db::MenuItem> menu_list;
    std::vector<std::string> categories;
    std::vector<db::KitchenStation> station_list;
    std::vector<db::StaffMember> team;
    std::optional<db::MenuItem> selected_item;
    std::int64_t pending_sync = 0;
    bool cloud_configured = false;
    bool takes_storefront_orders = true;  // this installation pulls the storefront orders
};

// "menu", "staff", "tables", "system", "account", "printers" and "payments" as given (case
// counts); anything else, and no tab, is "general".
std::string settings_tab(const std::optional<std::string>& tab);

// The trimmed, non-empty categories of the items, in the name order of a venue of `language`
// (db::menu_name_less), without repeats.
std::vector<std::string> menu_categories(const std::vector<db::MenuItem>& menu,
                                         std::string_view language);

// The item with that id, else the first item; nothing for an empty menu.
std::optional<db::MenuItem> pick_selected_item(const std::vector<db::MenuItem>& menu,
                                               std::optional<std::int64_t> item_id);

// The rules as one JSON object keyed by ticket type (the last rule of a type wins), each value
// {"category_matrix", "layout_style", "print_other_items", "split_by_category", "target_printer",
// "ticket_type"}; "{}" without rules. Plain JSON: the page makes it script-safe.
std::string routing_rules_object(const std::vector<db::ReceiptRoutingRule>& rules);

// The table QR address of one table: storefront address, the venue slug as one encoded path
// segment, "/qrmenu/" and the table id; the dialog script appends the id.
std::string table_qr_base(std::string_view venue_slug);

// The mustache view of the page (without the frame).
app::View settings_template_view(const SettingsView& v);

// The page handler (needs `can_settings`; without it 303 to the first permitted module).
http::Response settings_page(http::Request& req);

}  // namespace korvel::routes::settings
