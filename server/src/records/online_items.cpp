#include "records/online_items.hpp"

namespace korvel::records {

std::string online_order_items_json(const std::vector<OnlineOrderItem>& items) {
    return to_json(items);
}

void online_order_items_json(const std::vector<OnlineOrderItem>& items, std::string& out) {
    write_json(out, items);
}

Decoded<std::vector<OnlineOrderItem>> parse_online_order_items(std::string_view text) {
    return parse_json<std::vector<OnlineOrderItem>>(text);
}

}  // namespace korvel::records
