#pragma once
// The online order list as the terminal reads it (page data and the storefront pull answer).

#include <vector>

#include <nlohmann/json.hpp>

#include "db/online_orders.hpp"

namespace korvel::routes::online {

// One object per order, keys in ascending order: created_at, customer_name, customer_phone,
// delivery_address, id, items (line_total, name, options_text, quantity, station,
// unit_price_cents), note, order_type, payment_method, status, subtotal_display, tax_display,
// total_display.
nlohmann::json online_orders_json(const std::vector<db::OnlineOrder>& orders);

}  // namespace korvel::routes::online
