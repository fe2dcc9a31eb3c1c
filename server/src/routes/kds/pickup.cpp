// GET /pickup: the public order status board for a screen at the counter.
#include "accounts/registry.hpp"
#include "app/extract.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "db/settings.hpp"
#include "util/trim.hpp"

namespace korvel::routes::kds {

namespace {

using kainjow::mustache::data;

struct Board {
    data preparing{data::type::list};
    data ready{data::type::list};
    int preparing_count = 0;
    int ready_count = 0;

    void add(bool is_ready, std::int64_t id, const std::string& label, const std::string& source) {
        data card;
        card.set("code", "#" + std::to_string(id));
        card.set("label", label);
        card.set("source", source);
        (is_ready ? ready : preparing).push_back(card);
        ++(is_ready ? ready_count : preparing_count);
    }
};

// Table orders first, then online orders, each oldest update first. A table order without
// lines is left out, as the kitchen display leaves it out: nobody could ever mark it ready.
Board load_board(const db::Db& db) {
    Board board;
    auto c = db::lock_conn(db);
    db::Statement tables = c->prepare(
        "SELECT o.id, t.name, o.guest_name, o.status FROM orders o "
        "JOIN tables_rooms t ON t.id = o.table_id "
        "WHERE o.status IN ('kitchen', 'ready') "
        "AND EXISTS (SELECT 1 FROM order_items i WHERE i.order_id = o.id) "
        "ORDER BY o.updated_at ASC");
    while (tables.step()) {
        std::string label = tables.text(1);
        std::string guest = tables.text(2);
        if (!util::trim(guest).empty()) label += " • " + guest;
        board.add(tables.text(3) == "ready", tables.int64(0), label, "POS");
    }
    db::Statement online = c->prepare(
        "SELECT id, customer_name, order_type, status FROM online_orders "
        "WHERE status IN ('preparing', 'out_for_delivery') ORDER BY updated_at ASC");
    while (online.step())
        board.add(online.text(3) == "out_for_delivery", online.int64(0), online.text(1),
                  online.text(2));
    return board;
}

}  // namespace

http::Response pickup_page(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    db::Db db = accounts::request_db(*state, req);
    std::string venue = "Korvel";
    try {
        venue = db::load_settings(db).venue_name;
    } catch (const db::DbError&) {
    }
    Board board;
    try {
        board = load_board(db);
    } catch (const db::DbError&) {
        board = Board{};  // a half-read board would mislead the guests
    }
    app::View v;
    v.set("page_title", venue + " — Order Pickup Screen");
    v.set("venue_name", venue);
    v.set("preparing", board.preparing);
    v.set("ready", board.ready);
    v.set("preparing_count", std::to_string(board.preparing_count));
    v.set("ready_count", std::to_string(board.ready_count));
    return app::render_page("pickup", v);
}

}  // namespace korvel::routes::kds
