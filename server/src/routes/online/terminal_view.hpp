#pragma once
// The online orders terminal's own part (inside the shared page frame).

#include <optional>
#include <string>
#include <vector>

#include "accounts/store.hpp"
#include "app/render.hpp"
#include "db/online_orders.hpp"
#include "http/types.hpp"

namespace korvel::app {
struct AppState;
}

namespace korvel::routes::online {

// The order list as a script literal: JSON objects with the keys id, order_type,
// customer_name, customer_phone, delivery_address, note, status, payment_method,
// subtotal_display, tax_display, total_display, items, created_at, with every "<", ">" and "&"
// written as \u003c, \u003e and \u0026 so that no order text can end the script element.
std::string order_list_literal(const std::vector<db::OnlineOrder>& orders);

// The session business when cloud sync is on and it has a sync token that is not blank.
std::optional<accounts::Business> cloud_business(const app::AppState& state,
                                                 const http::Request& req);

// The view of template "partials/online_terminal": storefront controls, the storefront
// settings preset, the currency and the order list (the currency, storefront link and host
// also as script-safe JSON strings for the page script). Database failures give empty lists and
// the default storefront settings.
app::View online_terminal_view(const app::AppState& state, const http::Request& req,
                               const db::Db& db);

}  // namespace korvel::routes::online
