#pragma once
// The item lines of an online order, as stored in `online_orders.items_json` and embedded in
// the online orders page's data: a JSON array of objects with the keys name, options_text,
// station, quantity, unit_price_cents, line_total, in that order.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records/record.hpp"

namespace korvel::records {

struct OnlineOrderItem {
    std::string name;
    std::string options_text;              // "" for none
    std::string station = "Kitchen";       // the kitchen station that prepares it
    std::int64_t quantity = 0;
    std::int64_t unit_price_cents = 0;
    std::string line_total;                // money text of quantity x unit price, e.g. "25.00"

    static constexpr std::string_view record_name = "OnlineOrderItem";
    static auto fields() {
        return std::tuple{field("name", &OnlineOrderItem::name),
                          field("options_text", &OnlineOrderItem::options_text),
                          field("station", &OnlineOrderItem::station, "Kitchen"),
                          field("quantity", &OnlineOrderItem::quantity),
                          field("unit_price_cents", &OnlineOrderItem::unit_price_cents),
                          field("line_total", &OnlineOrderItem::line_total)};
    }
    bool operator==(const OnlineOrderItem&) const = default;
};

// The list as compact JSON text ("[]" when empty). Cannot fail.
std::string online_order_items_json(const std::vector<OnlineOrderItem>& items);
// Appends the same text to out (for embedding the list inside a larger document).
void online_order_items_json(const std::vector<OnlineOrderItem>& items, std::string& out);

// Reads the stored text back. Refused as a whole (no partial list) when the text is empty, not
// one JSON array, or any element is not an item: a value of the wrong kind or null for a known
// key, a duplicate key, a missing required key ("station" alone may be missing and reads as
// "Kitchen"). Readers of the stored column treat a refusal as an empty list.
Decoded<std::vector<OnlineOrderItem>> parse_online_order_items(std::string_view text);

}  // namespace korvel::records
