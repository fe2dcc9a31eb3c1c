#pragma once
// Form posts of the settings page's printers tab and the routing rule save.
//
// The five form posts (printer_update, printer_add, printer_toggle, printer_delete,
// printer_test) need `can_settings` (else 403 "Manager access required") and always answer
// 303 to "/settings?tab=printers", also when the database write fails. printer_routing_save
// needs `can_settings` (else 403, empty body), upserts the rule of its ticket type and answers
// {"ok":true}, or 500 with the database error's text.

#include <string>
#include <string_view>

#include "http/types.hpp"

namespace korvel::routes::settings {

http::Response printer_update(http::Request& req);
http::Response printer_add(http::Request& req);
http::Response printer_toggle(http::Request& req);
http::Response printer_delete(http::Request& req);
http::Response printer_test(http::Request& req);
http::Response printer_routing_save(http::Request& req);

// "A4", "58mm" and "80mm" (exact bytes) are kept; anything else is "80mm".
std::string paper_width_choice(std::string_view sent);
// "=== KORVEL TEST PRINT ===", "Printer: <name>", "Status: OK", then two empty lines.
std::string test_print_text(std::string_view printer_name);
// "classic" exactly stays "classic"; every other style is "table".
std::string routing_layout_style(std::string_view sent);

}  // namespace korvel::routes::settings
