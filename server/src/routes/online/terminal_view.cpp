// The online orders terminal's own part of the page: the storefront controls and the order
// list its script draws the queues from.
#include "routes/online/terminal_view.hpp"

#include "accounts/registry.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "db/money.hpp"
#include "db/online_orders.hpp"
#include "db/settings.hpp"
#include "db/storefront.hpp"
#include "records/json_write.hpp"
#include "records/online_items.hpp"
#include "sync/storefront_pull.hpp"
#include "util/trim.hpp"

namespace korvel::routes::online {

// The order list as a script literal: JSON with "<", ">" and "&" escaped, so that no text of
// an order can close the script element.
std::string order_list_literal(const std::vector<db::OnlineOrder>& orders) {
    std::string json = "[";
    auto key = [&](const char* k, const std::string& v) {
        json += '"';
        json += k;
        json += "\":";
        records::append_json_string(json, v);
        json += ',';
    };
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const db::OnlineOrder& o = orders[i];
        if (i) json += ',';
        json += "{\"id\":" + std::to_string(o.id) + ',';
        key("order_type", o.order_type);
        key("customer_name", o.customer_name);
        key("customer_phone", o.customer_phone);
        key("delivery_address", o.delivery_address);
        key("note", o.note);
        key("status", o.status);
        key("payment_method", o.payment_method);
        key("subtotal_display", o.subtotal_display);
        key("tax_display", o.tax_display);
        key("total_display", o.total_display);
        json += "\"items\":";
        records::online_order_items_json(o.items, json);
        json += ",\"created_at\":";
        records::append_json_string(json, o.created_at);
        json += '}';
    }
    json += ']';
    return records::script_safe_json(json);
}

// Whether the request's business runs with the cloud: sync on and a non-blank token.
std::optional<accounts::Business> cloud_business(const app::AppState& state,
                                                 const http::Request& req) {
    if (!state.sync.enabled) return std::nullopt;
    auto biz = accounts::session_business(state.accounts, req);
    if (!biz || util::trim(biz->sync_token).empty()) return std::nullopt;
    return biz;
}

app::View online_terminal_view(const app::AppState& state, const http::Request& req,
                               const db::Db& db) {
    using kainjow::mustache::data;
    std::string currency = "₺";
    try {
        currency = db::load_settings(db).currency_symbol;
    } catch (const db::DbError&) {
    }
    std::vector<db::OnlineOrder> orders;
    try {
        orders = db::list_online_orders(db);
    } catch (const db::DbError&) {
    }
    db::StorefrontSettings s = db::load_storefront_settings(db);
    auto biz = cloud_business(state, req);
    auto session_biz = accounts::session_business(state.accounts, req);
    std::string slug = session_biz ? session_biz->slug : "";
    std::string link = biz ? std::string(sync::kStorefrontWebAddress) + slug : "/order";

    app::View v;
    v.set("currency", currency);
    v.set("orders_json", order_list_literal(orders));
    v.set("cloud_mode", biz.has_value());
    v.set("storefront_slug", slug);
    v.set("storefront_link", link);
    std::string host = sync::kStorefrontWebAddress;
    if (host.rfind("https://", 0) == 0) host.erase(0, 8);
    if (!host.empty() && host.back() == '/') host.pop_back();
    // The script's own copies are JSON strings: HTML escaping is no escaping for a script (a
    // currency "R$\" would end its string and the whole script with it).
    v.set("currency_js", records::script_json_string(currency));
    v.set("storefront_link_js", records::script_json_string(link));
    v.set("storefront_host_js", records::script_json_string(host));
    v.set("sf_open", s.enabled);
    v.set("sf_closed", !s.enabled);
    v.set("sf_auto_on", s.auto_accept);
    v.set("sf_auto_off", !s.auto_accept);
    data etas{data::type::list};
    for (int eta : {20, 30, 45, 60}) {
        data option;
        option.set("value", std::to_string(eta));
        option.set("selected", s.eta_minutes == eta);
        etas.push_back(option);
    }
    v.set("eta_options", etas);
    v.set("min_order_text", db::format_cents(s.min_order_cents));
    v.set("delivery_fee_text", db::format_cents(s.delivery_fee_cents));
    v.set("types_both", s.allow_delivery && s.allow_pickup);
    v.set("types_delivery", s.allow_delivery && !s.allow_pickup);
    v.set("types_pickup", !s.allow_delivery && s.allow_pickup);
    v.set("banner_note", s.banner_note);
    return v;
}

}  // namespace korvel::routes::online
