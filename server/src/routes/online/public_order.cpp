// POST /api/public/order: a guest's order from the public order page. Nothing of the guest's
// prices is trusted: names, prices and stations are read from the menu.
#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/online_writes.hpp"
#include "db/settings.hpp"
#include "printer/tickets.hpp"
#include "records/json_write.hpp"
#include "records/requests.hpp"
#include "util/time.hpp"
#include "util/trim.hpp"

namespace korvel::routes::online {

namespace {

bool is_pickup(std::string_view t) {
    if (t.size() != 6) return false;
    for (std::size_t i = 0; i < 6; ++i) {
        char c = t[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "pickup"[i]) return false;
    }
    return true;
}

db::GuestOrder guest_order(const records::PublicOrderReq& r) {
    db::GuestOrder g;
    g.order_type = is_pickup(r.order_type) ? "Pickup" : "Delivery";
    g.customer_name = util::trimmed(r.customer_name);
    g.customer_phone = util::trimmed(r.customer_phone);
    g.delivery_address = util::trimmed(r.delivery_address.value_or(""));
    g.note = util::trimmed(r.note.value_or(""));
    if (r.payment_method && !util::trim(*r.payment_method).empty())
        g.payment_method = *r.payment_method;
    else
        g.payment_method = "Cash on Delivery";
    for (const records::QrOrderItemReq& item : r.items)
        g.lines.push_back({item.menu_item_id, item.quantity, item.option_ids.value_or(
                                                                 std::vector<std::int64_t>{})});
    return g;
}

}  // namespace

http::Response submit_public_order(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto body = app::extract_json<records::PublicOrderReq>(req);
    if (!body) return body.failure;
    if (body->items.empty() || util::trim(body->customer_name).empty() ||
        util::trim(body->customer_phone).empty())
        return http::Response::json_text(
            R"({"error":"Customer name, phone, and at least one item are required."})", 400);

    db::Db db = accounts::request_db(*state, req);
    db::OnlineOrder order;
    try {
        std::int64_t tax_rate = db::load_settings(db).tax_rate_percent;
        order = db::insert_guest_order(db, guest_order(*body), tax_rate, util::now_utc_rfc3339());
    } catch (const db::DbError& e) {
        return http::Response::text(500, e.what());
    }

    std::string currency = "₺";
    try {
        currency = db::load_settings(db).currency_symbol;
    } catch (const db::DbError&) {
    }
    printer::print_online_order(db, order, currency);
    if (state->events) {
        nlohmann::json event = {{"customer_name", order.customer_name},
                                {"order_id", order.id},
                                {"order_type", order.order_type},
                                {"type", "online_order"}};
        state->events->send(records::dump_compact(event));
    }
    nlohmann::json answer = {{"ok", true}, {"order_id", order.id}};
    return http::Response::json_text(records::dump_compact(answer));
}

}  // namespace korvel::routes::online
