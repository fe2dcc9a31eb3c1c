#pragma once
// The pull of the orders waiting in the cloud storefront for one business.

#include <string>

#include "app/events.hpp"
#include "db/db.hpp"

namespace korvel::sync {

// Where the cloud storefront serves each business, by its slug appended unchanged.
inline constexpr const char* kStorefrontWebAddress = "https://order.korvel.app/";

// Fetches the business's waiting storefront entries, stores, prints and announces the new
// orders and acknowledges them to the cloud. `base_url` has no trailing "/". Blocks on the
// network: call it from the blocking pool. True when the pull went through.
bool pull_storefront_orders(const std::string& base_url, const std::string& slug,
                            const std::string& sync_token, const db::Db& db,
                            const app::EventSender& events);

}  // namespace korvel::sync
