/*
 * Turns loaded online orders into the JSON array that the terminal's script reads. Each order
 * becomes an object with its lines nested under "items". The function only copies fields and
 * touches no database, so pull_storefront_now can splice its dumped result straight into an
 * answer.
 */
#include "routes/online/order_list.hpp"

namespace korvel::routes::online {

nlohmann::json online_orders_json(const std::vector<db::OnlineOrder>& orders) {
    // Starting from array() rather than a default json value makes an empty order list come out as
    // [] instead of null.
    nlohmann::json list = nlohmann::json::array();
    for (const db::OnlineOrder& o : orders) {
        nlohmann::json items = nlohmann::json::array();
        for (const records::OnlineOrderItem& i : o.items)
            items.push_back({{"line_total", i.line_total},
                             {"name", i.name},
                             {"options_text", i.options_text},
                             {"quantity", i.quantity},
                             {"station", i.station},
                             {"unit_price_cents", i.unit_price_cents}});
        // nlohmann::json sorts object keys itself, so the ascending order doesn't depend on how
        // these pairs are written. Moving items is fine because each pass builds a new array.
        list.push_back({{"created_at", o.created_at},
                        {"customer_name", o.customer_name},
                        {"customer_phone", o.customer_phone},
                        {"delivery_address", o.delivery_address},
                        {"id", o.id},
                        {"items", std::move(items)},
                        {"note", o.note},
                        {"order_type", o.order_type},
                        {"payment_method", o.payment_method},
                        {"status", o.status},
                        {"subtotal_display", o.subtotal_display},
                        {"tax_display", o.tax_display},
                        {"total_display", o.total_display}});
    }
    return list;
}

}  // namespace korvel::routes::online
