#pragma once
// The pull of the entries waiting in the cloud storefront for one business: delivery and
// pickup orders become online orders, QR table orders go onto the table's order and to the
// kitchen, table requests and kitchen-ready signals are announced; each handled entry is
// acknowledged to the cloud, one after another.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "db/db.hpp"
#include "records/online_items.hpp"
#include "sync/cloud_http.hpp"

namespace korvel::sync {

// Where the cloud storefront serves each business, by its slug appended unchanged.
inline constexpr const char* kStorefrontWebAddress = "https://order.korvel.app/";

// Bounds on one storefront answer. Entries past the first kStorefrontMaxEntries wait in the
// cloud for the next pull; an entry with more items, a quantity or an amount out of range is
// refused with one warning and acknowledged, and when the cloud offers it again it is passed
// over without a word and without taking one of those places.
inline constexpr std::size_t kStorefrontMaxEntries = 100;
inline constexpr std::size_t kStorefrontMaxItems = 200;
inline constexpr std::int64_t kStorefrontMaxQuantity = 10'000;

// How long one pull may work through its entries: no entry is begun after it has passed, and
// the entries not begun wait in the cloud for the next pull.
inline constexpr std::chrono::milliseconds kStorefrontPullDeadline{20'000};
// The deadline pulls take: kStorefrontPullDeadline unless set (tests shorten it). Any thread.
std::chrono::milliseconds storefront_pull_deadline();
void set_storefront_pull_deadline(std::chrono::milliseconds d);

// One storefront entry as the reading rules give it (every key optional, a value of another
// kind counting as absent).
struct StorefrontEntry {
    std::int64_t id = 0;                   // 0 when absent or not above 0: not usable
    std::string order_type = "delivery";   // as sent
    std::optional<std::int64_t> table_id;
    std::string table_name;
    std::string customer_name = "Müşteri";
    std::string customer_phone;
    std::string delivery_address;
    std::string notes;
    std::string status = "new";            // as sent
    std::int64_t total_cents = 0;
    struct Item {
        std::optional<std::int64_t> menu_item_id;
        std::string name = "Ürün";
        std::int64_t quantity = 1;          // values below 1 read as 1
        std::int64_t unit_price_cents = 0;
        std::string station = "Mutfak";
    };
    std::vector<Item> items;
    std::size_t items_sent = 0;            // elements of "items" in the answer
};

StorefrontEntry read_storefront_entry(const nlohmann::json& v);

// Why an order entry cannot be taken: too many items, a quantity or an amount out of range;
// nothing when it can.
std::optional<std::string> storefront_entry_fault(const StorefrontEntry& e);

// The online order items of an entry (line total = quantity x unit price, two decimals).
std::vector<records::OnlineOrderItem> storefront_items(const StorefrontEntry& e);
// "2x Lahmacun, 1x Ayran" from the first three items; empty without items.
std::string storefront_summary(const StorefrontEntry& e);

// Fetches the business's waiting storefront entries with `client`, handles and acknowledges
// each in order until the deadline, and returns whether the cloud answered with a list. `base`
// has no trailing "/"; the token is sent as given. Failures end the pull or skip an entry; none
// is thrown. One pull per business database runs at a time: a call that finds one running
// returns false at once, and the running pull, when it finished within its deadline, is
// followed by one more (on the storefront pulls' own pool), so an entry announced meanwhile is
// not left waiting. The kitchen push of a QR table order goes with the business's other
// kitchen pushes, in the background. Blocks on the network: call it from a blocking thread.
bool pull_storefront_orders(const CloudHttpClient& client, const std::string& base,
                            const std::string& slug, const std::string& sync_token,
                            const db::Db& db, const app::EventSender& events);

}  // namespace korvel::sync
