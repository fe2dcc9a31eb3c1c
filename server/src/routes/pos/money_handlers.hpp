#pragma once
// The POS terminal's money handlers.

#include "http/types.hpp"

namespace korvel::routes::pos {

http::Response pay_order(http::Request& req);
http::Response refund_order(http::Request& req);
http::Response void_order(http::Request& req);
http::Response recent_payments(http::Request& req);

}  // namespace korvel::routes::pos
