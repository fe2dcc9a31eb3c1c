#include "sync/storefront_pull.hpp"

namespace korvel::sync {

// Does nothing until the cloud sync work fills it in: the terminal then shows the orders that
// are already stored.
bool pull_storefront_orders(const std::string&, const std::string&, const std::string&,
                            const db::Db&, const app::EventSender&) {
    return false;
}

}  // namespace korvel::sync
