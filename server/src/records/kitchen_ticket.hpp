#pragma once
// The kitchen ticket document: the orders in the kitchen with their lines, as the LAN kitchen
// display API answers them ({"ok":true,"tickets":<document>}) and the kitchen display push
// sends them ({"tickets":<document>}).
//
// The functions take the database layer's records (db::KitchenTicket with its db::OrderLine
// items) but are templates, so this library does not depend on the database library: any
// record with the same field names fits. The result is a generic JSON value whose objects keep
// their keys in ascending byte order, so the written text is the same whatever order the keys
// were added in; write it with dump_compact (json_write.hpp). None of this can fail.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::records {

namespace kitchen_detail {

// The database layer's order line calls its row id `id` and its money texts
// `unit_price_display` / `line_total_display`; other line records use the document's names.
template <class Line>
auto line_id(const Line& l) {
    if constexpr (requires { l.order_item_id; })
        return l.order_item_id;
    else
        return l.id;
}
template <class Line>
const std::string& unit_price(const Line& l) {
    if constexpr (requires { l.unit_price; })
        return l.unit_price;
    else
        return l.unit_price_display;
}
template <class Line>
const std::string& line_total(const Line& l) {
    if constexpr (requires { l.line_total; })
        return l.line_total;
    else
        return l.line_total_display;
}

}  // namespace kitchen_detail

// One line object: category, is_comp, item_note, line_total, menu_item_id, name, options_text,
// order_item_id, paid_qty, quantity, station, unit_price, unit_price_cents.
template <class Line>
nlohmann::json kitchen_line_json(const Line& l) {
    nlohmann::json j = nlohmann::json::object();
    j["order_item_id"] = kitchen_detail::line_id(l);
    j["menu_item_id"] = l.menu_item_id;
    j["name"] = l.name;
    j["options_text"] = l.options_text;
    j["item_note"] = l.item_note;
    j["station"] = l.station;
    j["category"] = l.category;
    j["quantity"] = l.quantity;
    j["unit_price_cents"] = l.unit_price_cents;
    j["unit_price"] = kitchen_detail::unit_price(l);
    j["line_total"] = kitchen_detail::line_total(l);
    j["is_comp"] = static_cast<bool>(l.is_comp);
    j["paid_qty"] = l.paid_qty;
    return j;
}

// One ticket object: items, note, order_id, server_name, table_name, updated_at.
template <class Ticket>
nlohmann::json kitchen_ticket_object(const Ticket& t) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& l : t.items) items.push_back(kitchen_line_json(l));
    nlohmann::json j = nlohmann::json::object();
    j["order_id"] = t.order_id;
    j["table_name"] = t.table_name;
    j["server_name"] = t.server_name;
    j["note"] = t.note;
    j["updated_at"] = t.updated_at;
    j["items"] = std::move(items);
    return j;
}

// The document: one ticket object per ticket, in list order; an empty list gives [].
template <class Ticket>
nlohmann::json kitchen_ticket_json(const std::vector<Ticket>& tickets) {
    nlohmann::json doc = nlohmann::json::array();
    for (const auto& t : tickets) doc.push_back(kitchen_ticket_object(t));
    return doc;
}

}  // namespace korvel::records
