// The kitchen display page's own part: station tabs, remote tablet link and ticket cards.
#include "routes/kds/page.hpp"

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "accounts/store.hpp"
#include "app/extract.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "db/kitchen.hpp"
#include "db/reference.hpp"
#include "routes/kds/board.hpp"

namespace korvel::routes::kds {

namespace {

using kainjow::mustache::data;

// Flattens one ticket into the values the card template reads. Numbers go in as text, and each
// optional text travels with its own has_ flag, so the template can leave out an empty note or
// options row without testing the text itself.
data ticket_view(const db::KitchenTicket& t) {
    data lines{data::type::list};
    for (const db::OrderLine& l : t.items) {
        data line;
        line.set("quantity", std::to_string(l.quantity));
        line.set("name", l.name);
        line.set("has_options", !l.options_text.empty());
        line.set("options_text", l.options_text);
        line.set("has_item_note", !l.item_note.empty());
        line.set("item_note", l.item_note);
        line.set("station", l.station);
        // Units the latest addition brought; "+n" beside the mark when the line held some before.
        line.set("is_new", l.kitchen_new_qty > 0);
        // With quantity 5 and 2 new units this is true and the card can show "+2"; with 2 of 2 new
        // the whole line is new, and with 0 nothing is, so both give false.
        line.set("new_part", l.kitchen_new_qty > 0 && l.kitchen_new_qty < l.quantity);
        line.set("new_qty", std::to_string(l.kitchen_new_qty));
        lines.push_back(line);
    }
    data v;
    v.set("order_id", std::to_string(t.order_id));
    v.set("table_name", t.table_name);
    v.set("server_name", t.server_name);
    v.set("updated_at", t.updated_at);
    v.set("has_note", !t.note.empty());
    v.set("note", t.note);
    v.set("lines", lines);
    return v;
}

}  // namespace

// The page's own part of the view: toolbar, station tabs, remote link and ticket cards.
app::View kds_board_view(const app::AppState& state, const http::Request& req,
                         const db::Db& db, const std::string& station) {
    std::vector<db::KitchenStation> stations;
    try {
        stations = db::list_kitchen_stations(db);
    } catch (const db::DbError&) {
    }
    // Read apart from the stations, so a failure of one query still leaves the other's result on
    // the page.
    std::vector<db::KitchenTicket> tickets;
    try {
        tickets = db::list_kitchen_tickets(db);
    } catch (const db::DbError&) {
    }
    // The predicate also edits: retain_station_lines strips other stations' lines from the ticket
    // it tests, and a ticket left with none is erased. This has to run before the count and the
    // cards below, which both describe the filtered list.
    if (station != "all")
        std::erase_if(tickets, [&](db::KitchenTicket& t) { return !retain_station_lines(station, t); });

    app::View v;
    v.set("active_count", std::to_string(tickets.size()));
    v.set("all_active", station == "all");
    data tabs{data::type::list};
    for (const db::KitchenStation& s : stations) {
        data tab;
        tab.set("name", s.name);
        // The tab's link carries the encoded name, while "name" keeps the plain one for display.
        tab.set("query", accounts::slug_url_segment(s.name));
        tab.set("active", s.name == station);
        tabs.push_back(tab);
    }
    v.set("stations", tabs);
    data cards{data::type::list};
    for (const db::KitchenTicket& t : tickets) cards.push_back(ticket_view(t));
    v.set("tickets", cards);
    v.set("has_tickets", !tickets.empty());

    auto biz = accounts::session_business(state.accounts, req);
    v.set("has_remote_link", biz.has_value());
    if (biz) {
        bool web = accounts::is_web_mode();
        // In web mode the address lookup is skipped altogether, since the link must not carry a
        // LAN address there.
        v.set("remote_link", remote_kds_link(biz->slug, web, web ? std::nullopt : lan_ipv4_address()));
    }
    return v;
}

}  // namespace korvel::routes::kds
