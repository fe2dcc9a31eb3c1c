#pragma once
// The terminal's server-drawn pages and the two fragments the terminal page reloads.

#include "http/types.hpp"

namespace korvel::routes::pos {

http::Response home_page(http::Request& req);       // GET /
http::Response index(http::Request& req);           // GET /terminal
http::Response partial_tables(http::Request& req);  // GET /partials/tables
http::Response partial_cart(http::Request& req);    // GET /partials/cart/{table_id}

}  // namespace korvel::routes::pos
