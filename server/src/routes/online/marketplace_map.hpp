#pragma once
// Marketplace order documents (Yemeksepeti, Trendyol, Getir) mapped onto an online order.
// Every member is optional: a missing or wrongly typed one takes its default, so mapping
// never fails; an amount out of range is flagged for the caller to refuse.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/online_items.hpp"

namespace korvel::routes::online {

struct MarketplaceOrder {
    std::string external_order_id;  // "" when the document has none
    std::string customer_name;
    std::string customer_phone;
    std::string delivery_address;
    std::string note;
    std::string payment_method;
    std::vector<records::OnlineOrderItem> items;
    std::int64_t total_cents = 0;
    // An amount (total, unit price, a line or the lines' sum) lies beyond +-kMaxAmountCents,
    // or below zero: the order is refused, not stored at the limit or below nothing.
    bool amount_out_of_range = false;
    // The document's order id is of a form the platform never sends (see map_trendyol): the
    // order is refused, nothing stored.
    bool order_id_refused = false;
};

// The provider key of a path segment or form field: trimmed, A-Z lower-cased.
std::string provider_key(std::string_view raw);

// The document of a supported provider key mapped; nothing for any other key.
std::optional<MarketplaceOrder> map_marketplace_order(std::string_view provider,
                                                      const nlohmann::json& body);

}  // namespace korvel::routes::online
