// POST /api/public/order: a guest's order from the public order page. Nothing of the guest's
// prices is trusted: names, prices and stations are read from the menu.
#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/online_writes.hpp"
#include "db/settings.hpp"
#include "printer/tickets.hpp"
#include "records/intake.hpp"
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

// What one guest order may hold. Checked before the database lock is taken, so an oversized
// order can neither hold up the kitchen's reads nor fill the kitchen tickets.
constexpr std::size_t kMaxLines = 200;
constexpr std::size_t kMaxOptionsPerLine = 50;

// The payment methods the public order page offers; nothing else may be claimed by a guest
// (a text like "Getir Yemek • Getir Online" would pass the order off as prepaid).
constexpr std::string_view kPublicPaymentMethods[] = {"Cash on Delivery", "Card at Door"};

http::Response refused(std::string_view error) {
    nlohmann::json body = {{"error", error}};
    return http::Response::json_text(records::dump_compact(body), 400);
}

// The stored payment method: "Cash on Delivery" for none or a blank one, else the offered
// method that the text names (blanks around it ignored); nothing for any other text.
std::optional<std::string> payment_method(const std::optional<std::string>& sent) {
    if (!sent || util::trim(*sent).empty()) return std::string(kPublicPaymentMethods[0]);
    for (std::string_view m : kPublicPaymentMethods)
        if (util::trim(*sent) == m) return std::string(m);
    return std::nullopt;
}

db::GuestOrder guest_order(const records::PublicOrderReq& r, std::string method) {
    db::GuestOrder g;
    g.order_type = is_pickup(r.order_type) ? "Pickup" : "Delivery";
    g.customer_name = util::trimmed(r.customer_name);
    g.customer_phone = util::trimmed(r.customer_phone);
    g.delivery_address = util::trimmed(r.delivery_address.value_or(""));
    g.note = util::trimmed(r.note.value_or(""));
    g.payment_method = std::move(method);
    for (const records::QrOrderItemReq& item : r.items)
        g.lines.push_back({item.menu_item_id, item.quantity, item.option_ids.value_or(
                                                                 std::vector<std::int64_t>{})});
    return g;
}

// The page's key for the order it places (Idempotency-Key): up to 128 visible ASCII
// characters, a UUID in practice.
struct OrderKey {
    bool sent = false;
    bool usable = false;
    std::string text;
};

OrderKey idempotency_key(const http::Request& req) {
    OrderKey k;
    auto sent = req.header("Idempotency-Key");
    if (!sent) return k;
    k.sent = true;
    const std::string_view key = util::trim(*sent);
    if (key.empty() || key.size() > 128) return k;
    for (char ch : key)
        if (ch < 0x21 || ch > 0x7E) return k;
    k.usable = true;
    k.text = std::string(key);
    return k;
}

http::Response placed(std::int64_t order_id) {
    nlohmann::json answer = {{"ok", true}, {"order_id", order_id}};
    return http::Response::json_text(records::dump_compact(answer));
}

}  // namespace

http::Response submit_public_order(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    const OrderKey key = idempotency_key(req);
    if (key.sent && !key.usable) return refused("Invalid Idempotency-Key.");
    // A repeat of an order already placed (the page trying again after it lost the answer)
    // gets that order at once, whatever the pace: it stores, prints and announces nothing.
    if (key.usable) {
        try {
            const db::Db reader = db::reading_db(accounts::request_db(*state, req));
            if (auto first = db::guest_order_of_key(reader, key.text)) return placed(*first);
        } catch (const db::DbError&) {
            // Checked again under the write below.
        }
    }
    // Paced before anything is read: one device cannot bury the kitchen in orders, and many
    // together only slow the venue's repeat orders, never a guest's first.
    if (auto paced = state->public_order_pacer->take(req.peer); !paced.admitted())
        return app::paced_refusal(
            paced.wait, paced.venue_wide
                            ? "The venue is receiving too many orders right now; please try "
                              "again in {} s"
                            : "Too many orders from this device. Please wait {} seconds and "
                              "try again.");
    auto body = app::extract_json<records::PublicOrderReq>(req);
    if (!body) return body.failure;
    if (body->items.empty() || util::trim(body->customer_name).empty() ||
        util::trim(body->customer_phone).empty())
        return refused("Customer name, phone, and at least one item are required.");
    if (records::code_point_count(body->customer_name) > records::kMaxNameChars ||
        records::code_point_count(body->customer_phone) > records::kMaxNameChars)
        return refused("Customer name and phone may hold at most 200 characters.");
    if (body->items.size() > kMaxLines) return refused("An order may hold at most 200 lines.");
    for (const records::QrOrderItemReq& item : body->items)
        if (item.option_ids && item.option_ids->size() > kMaxOptionsPerLine)
            return refused("A line may hold at most 50 options.");
    std::optional<std::string> method = payment_method(body->payment_method);
    if (!method) return refused("Unsupported payment method.");

    db::Db db = accounts::request_db(*state, req);
    db::OnlineOrder order;
    try {
        std::int64_t tax_rate = db::load_settings(db).tax_rate_percent;
        db::GuestOrder guest = guest_order(*body, std::move(*method));
        guest.idempotency_key = key.text;
        auto stored = db::insert_guest_order(db, guest, tax_rate, util::now_utc_rfc3339());
        if (!stored) return refused("The order total is out of range.");
        if (stored->repeat) return placed(stored->order.id);
        order = std::move(stored->order);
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
    return placed(order.id);
}

}  // namespace korvel::routes::online
