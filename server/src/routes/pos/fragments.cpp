// The table grid and cart fragments the terminal page reloads after every change.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "db/floor.hpp"
#include "db/orders.hpp"
#include "db/settings.hpp"
#include "records/form.hpp"
#include "routes/pos/floor_views.hpp"
#include "routes/pos/pages.hpp"

namespace korvel::routes::pos {

namespace {

// GET /partials/tables?selected=N; table 1 is selected when the key is absent, none with 0.
struct TablesFragmentQuery {
    // Optional so that a missing key can be told apart from an explicit 0.
    std::optional<std::int64_t> selected;

    static constexpr std::string_view record_name = "TablesFragmentQuery";
    static auto fields() {
        return std::tuple{records::field("selected", &TablesFragmentQuery::selected)};
    }
};

// The fragment's body as it stands, or 500 "Template error: ...".
http::Response fragment(std::string_view partial, const app::View& view) {
    app::Rendered r = app::render_template(partial, view);
    // A template failure becomes a plain text 500, so a partly rendered fragment is not sent as
    // HTML.
    if (!r) return http::Response::text(500, "Template error: " + r.error);
    return http::Response::html(std::move(r.html));
}

}  // namespace

http::Response partial_tables(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto query = app::extract_query<TablesFragmentQuery>(req);
    if (!query) return query.failure;
    // The refusal has no body, unlike the JSON one of the order endpoints, because this route
    // answers with markup.
    if (!accounts::staff_session(*state, req).can_pos) return http::Response::empty(403);
    db::Db db = accounts::request_db(*state, req);

    std::vector<db::FloorTable> floor;
    try {
        floor = db::list_floor_tables(db);
    } catch (const db::DbError&) {
        // A failed table read draws an empty grid instead of failing the request; clearing makes
        // that outcome explicit.
        floor.clear();
    }
    const db::PosSettings settings = db::load_settings(db);
    // One list is read and then split into custom and regular tables, so both parts of the grid
    // come from the same read.
    return fragment("partials/tables_grid",
                    floor_view(db::custom_tables(floor), db::regular_tables(floor),
                               settings.custom_section_enabled, query->selected.value_or(1)));
}

http::Response partial_cart(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto table_id = app::extract_path_i64(req, "table_id");
    if (!table_id) return table_id.failure;
    if (!accounts::staff_session(*state, req).can_pos) return http::Response::empty(403);
    db::Db db = accounts::request_db(*state, req);

    // Stays empty both when the lookup finds no name and when it fails; either way the cart is
    // titled by its id, such as "Table 7".
    std::optional<std::string> name;
    try {
        name = db::table_name_by_id(db, *table_id);
    } catch (const db::DbError&) {
        name.reset();
    }
    // Display settings that cannot be read count as the kitchen display being on, so a settings
    // fault does not switch it off in the cart.
    bool kds_enabled = true;
    try {
        kds_enabled = db::load_settings(db).kds_enabled;
    } catch (const db::DbError&) {
        kds_enabled = true;
    }
    // Loaded once and used for both the cart's values and the guest lookup, so the contact belongs
    // to the guest of the order being drawn.
    const db::TableOrder order = db::load_table_order(db, *table_id);
    return fragment("partials/cart", cart_view(name.value_or("Table " + std::to_string(*table_id)),
                                               order, kds_enabled, cart_guest_contact(db, order)));
}

}  // namespace korvel::routes::pos
