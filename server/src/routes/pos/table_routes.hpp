#pragma once
// Handlers of the terminal's table and order endpoints (lines, details, kitchen, transfer,
// merge, reservation), the customer search and the QR image.

#include "http/types.hpp"

namespace korvel::routes::pos {

http::Response update_order_item(http::Request& req);  // POST /api/orders/{table_id}/items
http::Response update_order_meta(http::Request& req);  // POST /api/orders/{table_id}/meta
http::Response send_kitchen(http::Request& req);       // POST /api/orders/{table_id}/send-kitchen
http::Response transfer_order(http::Request& req);    // POST /api/orders/{table_id}/transfer
http::Response merge_order(http::Request& req);       // POST /api/orders/{table_id}/merge
http::Response reserve_table(http::Request& req);     // POST /api/tables/{table_id}/reserve
http::Response search_customers(http::Request& req);  // GET /api/customers/search
http::Response qr_svg_image(http::Request& req);      // GET /api/qr-svg

}  // namespace korvel::routes::pos
