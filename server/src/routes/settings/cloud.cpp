// The account tab's cloud switch: whether this installation takes the business's storefront
// orders. It is this installation's own choice and is not pushed to the cloud.
#include "db/storefront.hpp"
#include "routes/settings/frame.hpp"
#include "routes/settings/handlers.hpp"

namespace korvel::routes::settings {

http::Response storefront_intake_toggle(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    if (!can_settings(*state, req)) return manager_required();
    db::Db db = accounts::request_db(*state, req);
    quietly([&] { db::set_takes_storefront_orders(db, !db::takes_storefront_orders(db)); });
    return http::Response::see_other("/settings?tab=account");
}

}  // namespace korvel::routes::settings
