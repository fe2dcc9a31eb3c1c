// The settings page handler: the rights redirect, the reads every section needs, and the
// system printer list, which only the printers section asks for.
#include "routes/settings/page.hpp"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "app/extract.hpp"
#include "app/page_frame.hpp"
#include "app/state.hpp"
#include "db/sqlite.hpp"
#include "db/storefront.hpp"
#include "platform/system_printer.hpp"
#include "records/form.hpp"
#include "records/json_write.hpp"
#include "routes/settings/handlers.hpp"
#include "sync/storefront_pull.hpp"
#include "util/trim.hpp"
#include "util/strings.hpp"
#include "util/text.hpp"

namespace korvel::routes::settings {

namespace {

// GET /settings?tab=&item=&msg=&err= (the page's scripts read sub, open_options and
// open_stations themselves).
struct SettingsQuery {
    // The raw text from the address; settings_tab turns it into a section name before the page
    // uses it.
    std::optional<std::string> tab;
    // Only a wish: pick_selected_item falls back to the first item when the id is not on the menu.
    std::optional<std::int64_t> item;
    std::optional<std::string> msg;
    std::optional<std::string> err;

    static constexpr std::string_view record_name = "SettingsQuery";
    // Ties each address parameter to its member. A new parameter needs both a member and an entry
    // here, or it will not be read.
    static auto fields() {
        return std::tuple{records::field("tab", &SettingsQuery::tab),
                          records::field("item", &SettingsQuery::item),
                          records::field("msg", &SettingsQuery::msg),
                          records::field("err", &SettingsQuery::err)};
    }
};

// Reads a list the page can show empty: a database error gives the fallback.
template <class T, class F>
T or_empty(F&& read) {
    // Only DbError is caught, so any other exception still leaves the handler. T stands in no
    // parameter and cannot be deduced, which is why callers name it.
    try {
        return read();
    } catch (const db::DbError&) {
        return T{};
    }
}

std::vector<db::ReceiptRoutingRule> read_routing_rules(const db::Db& db) {
    return or_empty<std::vector<db::ReceiptRoutingRule>>([&] {
        // The connection is declared before the statement, so the statement is destroyed first and
        // the lock is held until its rows have been read and it is gone.
        auto conn = db::lock_conn(db);
        auto st = conn->prepare(
            "SELECT ticket_type, target_printer, layout_style, split_by_category, "
            "print_other_items, category_matrix_json FROM receipt_routing_rules");
        return db::map_routing_rule_rows(st);
    });
}

std::vector<db::MarketplaceIntegration> read_marketplace_rows(const db::Db& db) {
    return or_empty<std::vector<db::MarketplaceIntegration>>([&] {
        // The lock is taken inside the lambda, so it is released before the caller goes on to its
        // next read; the same order of connection and statement as above holds here.
        auto conn = db::lock_conn(db);
        auto st = conn->prepare(
            "SELECT provider, enabled, store_id, api_key, api_secret, webhook_secret "
            "FROM marketplace_integrations ORDER BY provider ASC");
        return db::collect_marketplace_integrations(st);
    });
}

// Works from the view alone, without the request or the database, because the printers section
// calls it later, from a callback that has neither.
http::Response render_settings(const SettingsView& sv) {
    app::View v = settings_template_view(sv);
    app::FrameData frame{sv.staff_ctx, sv.team, sv.cloud_configured, sv.pending_sync};
    app::add_frame(v, frame, {"Korvel - Settings", "settings", 0, false});
    return app::render_page("settings", v);
}

}  // namespace

// Maps the address's tab to a known section. The match is exact: "menu" stays, while "Menu", an
// unknown word or no tab at all gives "general", which is why "general" itself need not be listed.
std::string settings_tab(const std::optional<std::string>& tab) {
    static constexpr std::string_view kKept[] = {"menu",    "staff",    "tables",  "system",
                                                 "account", "printers", "payments"};
    if (tab && std::find(std::begin(kKept), std::end(kKept), *tab) != std::end(kKept)) return *tab;
    return "general";
}

// Gives each category once, in the language's order: " Tatlılar", "Kebaplar", "" and "Tatlılar"
// give "Kebaplar" and "Tatlılar".
std::vector<std::string> menu_categories(const std::vector<db::MenuItem>& menu,
                                         std::string_view language) {
    std::vector<std::string> out;
    for (const auto& item : menu) {
        // Trimmed before the comparison, so outer spaces do not make a second category.
        std::string c = util::trimmed(item.category);
        if (!c.empty()) out.push_back(std::move(c));
    }
    // The sort must come before the unique step below, which drops only equal neighbours.
    std::sort(out.begin(), out.end(), [&](const std::string& a, const std::string& b) {
        return db::menu_name_less(a, b, language);
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Empty only for an empty menu. An id that is no longer there, as in an old link, gives the first
// item instead of an error. The result is a copy, independent of the list.
std::optional<db::MenuItem> pick_selected_item(const std::vector<db::MenuItem>& menu,
                                               std::optional<std::int64_t> item_id) {
    if (menu.empty()) return std::nullopt;
    if (item_id) {
        for (const auto& item : menu)
            if (item.id == *item_id) return item;
    }
    return menu.front();
}

std::string routing_rules_object(const std::vector<db::ReceiptRoutingRule>& rules) {
    // Points into the caller's rules instead of copying them, so the list must not change while
    // this runs. The map also settles the order of the ticket types.
    std::map<std::string, const db::ReceiptRoutingRule*> by_type;
    // When two rows share a ticket type, the later one replaces the earlier.
    for (const auto& r : rules) by_type[r.ticket_type] = &r;
    // Made an object explicitly, since a default json value is null: with no rules the text is
    // "{}" and not "null". The matrix below is started this way for the same reason.
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [type, r] : by_type) {
        nlohmann::json matrix = nlohmann::json::object();
        for (const auto& [key, on] : r->category_matrix) matrix[key] = on;
        // A braced list of pairs that each begin with a string becomes a JSON object, so each
        // entry must keep that shape.
        out[type] = {{"ticket_type", r->ticket_type},
                     {"target_printer", r->target_printer},
                     {"layout_style", r->layout_style},
                     {"split_by_category", r->split_by_category},
                     {"print_other_items", r->print_other_items},
                     {"category_matrix", std::move(matrix)}};
    }
    return records::dump_compact(out);
}

// The slug is encoded to fit into an address, and the result ends in a slash so that more can be
// appended directly.
std::string table_qr_base(std::string_view venue_slug) {
    return std::string(sync::kStorefrontWebAddress) + util::percent_encode(venue_slug) +
           "/qrmenu/";
}

// Gathers the view step by step and renders it. Lists that can be shown empty go through or_empty;
// the printer and venue settings do not, so a failure there ends the request.
http::Response settings_page(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto query = app::extract_query<SettingsQuery>(req);
    if (!query) return query.failure;

    SettingsView sv;
    sv.staff_ctx = accounts::staff_session(*state, req);
    // Refers into sv, which the printers branch moves away at the end, so it must not be used
    // after that.
    const accounts::StaffSession& s = sv.staff_ctx;
    // Checked before the database is opened: a user without the right is sent to a home page
    // chosen from the other rights and causes none of the reads below.
    if (!s.can_settings)
        return http::Response::see_other(
            accounts::home_path(s.can_pos, s.can_online, s.can_kds, s.can_reports, false));

    db::Db db = accounts::request_db(*state, req);
    auto tables = or_empty<std::vector<db::FloorTable>>([&] { return db::list_floor_tables(db); });
    // Both lists come from the one read above, so they show the same state of the tables.
    sv.custom_buttons = db::custom_tables(tables);
    sv.floor_tables = db::regular_tables(tables);
    sv.menu_list = or_empty<std::vector<db::MenuItem>>([&] { return db::load_menu(db); });
    sv.station_list =
        or_empty<std::vector<db::KitchenStation>>([&] { return db::list_kitchen_stations(db); });
    sv.team = or_empty<std::vector<db::StaffMember>>([&] { return db::list_active_staff(db); });
    sv.printer_config = db::load_printer_settings(db);  // unreadable: 500 with the error text
    sv.pending_sync = app::pending_count(db);
    sv.venue_settings = db::load_settings(db);  // unreadable: 500 with the error text
    sv.printer_rows = or_empty<std::vector<db::PrinterEntry>>([&] { return db::list_printers(db); });
    sv.payment_method_rows =
        or_empty<std::vector<db::PaymentMethod>>([&] { return db::list_payment_methods(db); });
    sv.routing_rules_json = routing_rules_object(read_routing_rules(db));
    sv.tab = settings_tab(query->tab);
    sv.selected_item = pick_selected_item(sv.menu_list, query->item);
    // Needs the menu and the venue's language, so it must stay below the reads of both. The item
    // selected above likewise depends on menu_list.
    sv.categories = menu_categories(sv.menu_list, sv.venue_settings.language);

    // May be empty. The lines below then show "#1", the venue name from the settings and an empty
    // email, and take the slug from the staff session.
    std::optional<accounts::Business> biz = accounts::session_business(state->accounts, req);
    sv.business_id_label = "#" + std::to_string(biz ? biz->id : 1);
    sv.business_name = biz ? biz->name : sv.venue_settings.venue_name;
    sv.business_email = biz ? biz->email : "";
    sv.venue_slug = biz ? biz->slug : s.business_slug;
    sv.msg = query->msg;
    sv.err = query->err;
    sv.marketplace_rows = read_marketplace_rows(db);
    sv.cloud_configured = app::sync_connected(*state, req);
    sv.takes_storefront_orders = db::takes_storefront_orders(db);

    // The other sections answer at once and leave windows_printers as it was built.
    if (sv.tab != "printers") return render_settings(sv);
    // The system's printer list can take long (a hung print service): it is read on the
    // blocking pool, within its time limit, so the worker goes on serving.
    return http::Response::later([sv = std::move(sv)]() mutable {
        // The callback owns the view by move and uses neither the request nor the database handle,
        // which may be gone when it runs. It must be mutable because it fills in the list here,
        // before rendering.
        sv.windows_printers = platform::list_system_printers();
        return render_settings(sv);
    });
}

}  // namespace korvel::routes::settings
