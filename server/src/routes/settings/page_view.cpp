// The settings page's view: every decision of the templates (which section, labels, badges,
// selections) taken here, every text handed on raw for the template's escaping. Values that a
// page script reads as data are JSON made script-safe.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/page_frame.hpp"
#include "records/json_write.hpp"
#include "routes/settings/page.hpp"

namespace korvel::routes::settings {

namespace {

using app::View;

// Rows are gathered with push_back into a View of list type, while a plainly constructed View
// holds the keyed values given to set; each repeated template section below starts from this
// helper.
View list() { return View(View::type::list); }

// Spells a flag as a word for the `*_attr` keys, which carry text; the plain boolean keys beside
// them stay real booleans for the template's sections.
const char* tf(bool b) { return b ? "true" : "false"; }

// An icon is a built-in icon's path, or a class of the page's style sheet for the few drawn
// there.
struct SideLink {
    // Doubles as the `tab` value in the link's address and as the text compared with the current
    // tab, so it has to be a name that settings_tab lets through; any other would open the general
    // section.
    const char* key;
    const char* label;
    // Must never be null: the link loop reads its first character to tell a path from an empty
    // string, and empty means that icon_class draws the icon.
    const char* icon;
    const char* icon_class = "";
};
// The links appear in the order of this table. "account" has no row of its own:
// settings_template_view marks the "system" link as active for it.
constexpr SideLink kSideLinks[] = {
    {"general", "General", "/static/icons/sliders-horizontal.svg"},
    {"system", "Hesap & Bulut", "/static/icons/shield.svg"},
    {"menu", "Menu & Stations", "/static/icons/utensils.svg"},
    {"tables", "Tables, QR & Custom", "", "ico-layout-grid"},
    {"printers", "Printers", "/static/icons/printer.svg"},
    {"payments", "Payment Methods", "/static/icons/credit-card.svg"},
    {"staff", "Personnel & Permissions", "/static/icons/users.svg"},
};

// Only two providers are matched by name. Every other value gets the last title, so a further
// provider needs a branch of its own here.
std::string marketplace_title(const std::string& provider) {
    if (provider == "trendyol") return "Trendyol Go / Yemek";
    if (provider == "yemeksepeti") return "Yemeksepeti (Delivery Hero)";
    return "Getir Yemek";
}

void add_general(View& v, const SettingsView& sv) {
    const db::PosSettings& s = sv.venue_settings;
    v.set("venue_name", s.venue_name);
    v.set("tax_rate_percent", std::to_string(s.tax_rate_percent));
    v.set("currency_symbol", s.currency_symbol);
    v.set("receipt_footer", s.receipt_footer);
    // A single flag stands for the language choice: exactly "en" turns it on, and any other stored
    // value leaves it off.
    v.set("lang_en", s.language == "en");
    v.set("kds_on", s.kds_enabled);
    v.set("cash_on", s.cash_register_enabled);
    v.set("okc_on", s.okc_simulator_enabled);
    v.set("hh_enabled", s.happy_hour_enabled);
    v.set("hh_start", s.happy_hour_start);
    v.set("hh_end", s.happy_hour_end);
    v.set("hh_percent", std::to_string(s.happy_hour_percent));
    v.set("hh_category", s.happy_hour_category);
}

// Called only for the "system" and "account" tabs, so the keys set here are absent from the view
// on the other tabs and templates outside this section cannot count on them.
void add_account(View& v, const SettingsView& sv) {
    v.set("msg", sv.msg.value_or(""));
    // A `msg` that is present but empty counts as no message, so no blank notice is announced.
    v.set("has_msg", sv.msg && !sv.msg->empty());
    v.set("cloud_configured", sv.cloud_configured);
    v.set("takes_storefront_orders", sv.takes_storefront_orders);
    v.set("business_name", sv.business_name);
    v.set("business_email", sv.business_email);
    v.set("business_id_label", sv.business_id_label);
    v.set("pending_sync", app::pending_text(sv.pending_sync));
    // The stored credentials are never handed to the template: their inputs stay empty and an
    // empty input keeps what is stored.
    View rows = list();
    for (const auto& m : sv.marketplace_rows) {
        View r;
        r.set("provider", m.provider);
        r.set("title", marketplace_title(m.provider));
        r.set("enabled", m.enabled);
        r.set("store_id", m.store_id);
        rows.push_back(r);
    }
    v.set("marketplace_rows", rows);
}

void add_payments(View& v, const SettingsView& sv) {
    View rows = list();
    for (std::size_t i = 0; i < sv.payment_method_rows.size(); ++i) {
        const auto& m = sv.payment_method_rows[i];
        View r;
        r.set("id", std::to_string(m.id));
        r.set("name", m.name);
        r.set("active", m.active);
        // Marks the final row only: with three methods, i = 2 gives 3 == 3. An empty list never
        // enters the loop, so no row is marked.
        r.set("last", i + 1 == sv.payment_method_rows.size());
        rows.push_back(r);
    }
    v.set("payment_methods", rows);
    v.set("payment_count", std::to_string(sv.payment_method_rows.size()));
    v.set("has_payment_methods", !sv.payment_method_rows.empty());
}

// Each permission is handed over twice, as a boolean to open or close a template section and as
// the word "true" or "false" for places that need text. A new permission needs both keys.
void add_staff(View& v, const SettingsView& sv) {
    View rows = list();
    for (const auto& m : sv.team) {
        View r;
        r.set("id", std::to_string(m.id));
        r.set("name", m.name);
        r.set("role", m.role);
        // Says only whether a PIN exists; the PIN itself is not put into the view.
        r.set("has_pin", m.has_pin);
        r.set("can_pos", m.can_pos);
        r.set("can_online", m.can_online);
        r.set("can_kds", m.can_kds);
        r.set("can_reports", m.can_reports);
        r.set("can_settings", m.can_settings);
        r.set("pos_attr", tf(m.can_pos));
        r.set("online_attr", tf(m.can_online));
        r.set("kds_attr", tf(m.can_kds));
        r.set("reports_attr", tf(m.can_reports));
        r.set("settings_attr", tf(m.can_settings));
        rows.push_back(r);
    }
    v.set("team", rows);
    v.set("team_count", std::to_string(sv.team.size()));
    // Why the add form was refused.
    const bool refused = sv.tab == "staff" && sv.err && !sv.err->empty();
    // `err` is shared by all sections of the page, so the tab is checked too: a refusal from
    // another section's form must not show up as a staff error.
    v.set("has_staff_err", refused);
    v.set("staff_err", refused ? *sv.err : std::string());
}

void add_tables(View& v, const SettingsView& sv) {
    View tables = list();
    for (const auto& t : sv.floor_tables) {
        View r;
        r.set("id", std::to_string(t.id));
        r.set("name", t.name);
        r.set("zone", t.zone);
        r.set("seats", std::to_string(t.seats));
        tables.push_back(r);
    }
    v.set("floor_tables", tables);
    v.set("table_count", std::to_string(sv.floor_tables.size()));
    View buttons = list();
    for (const auto& t : sv.custom_buttons) {
        View r;
        r.set("id", std::to_string(t.id));
        r.set("name", t.name);
        buttons.push_back(r);
    }
    v.set("custom_buttons", buttons);
    v.set("custom_on", sv.venue_settings.custom_section_enabled);
    v.set("wifi_ssid", sv.venue_settings.wifi_ssid);
    v.set("wifi_password", sv.venue_settings.wifi_password);
    v.set("google_review_url", sv.venue_settings.google_review_url);
    // Built once and used in two forms, so the address shown and the one the script completes
    // cannot drift apart.
    const std::string qr_base = table_qr_base(sv.venue_slug);
    // The single-braced placeholder is literal text for the reader, not a template tag: for a
    // venue slug "cafe" the value ends in "cafe/qrmenu/{masa_id}".
    v.set("qr_pattern", qr_base + "{masa_id}");
    v.set("qr_base_script", records::script_json_string(qr_base));
}

// Builds the menu as categories that each hold their own item rows, then the stations, then the
// option groups of the one selected item.
void add_menu(View& v, const SettingsView& sv) {
    const std::string& cur = sv.venue_settings.currency_symbol;
    v.set("menu_count", std::to_string(sv.menu_list.size()));
    v.set("has_menu", !sv.menu_list.empty());
    v.set("has_categories", !sv.categories.empty());
    View cats = list();
    for (const auto& c : sv.categories) {
        View cv;
        cv.set("name", c);
        View items = list();
        for (const auto& m : sv.menu_list) {
            // Scans the whole menu once per category, which keeps the items of a category in
            // menu_list order. The comparison is exact, including case and spaces.
            if (m.category != c) continue;
            View r;
            r.set("id", std::to_string(m.id));
            r.set("name", m.name);
            r.set("cat", m.category);
            r.set("price_label", cur + m.price_display);
            r.set("available", m.is_available);
            r.set("image_path", m.image_path);
            r.set("has_image", !m.image_path.empty());
            r.set("station", m.station);
            r.set("station_bar", m.station == "Bar");
            r.set("option_count", std::to_string(m.option_groups.size()));
            // Applies to available items with a stock of 0 to 5: 5 is low, 6 is not, and a
            // negative quantity such as -1 never is.
            r.set("low_stock", m.is_available && m.stock_qty >= 0 && m.stock_qty <= 5);
            r.set("stock_qty", std::to_string(m.stock_qty));
            items.push_back(r);
        }
        cv.set("items", items);
        cats.push_back(cv);
    }
    v.set("menu_categories", cats);

    View stations = list();
    for (std::size_t i = 0; i < sv.station_list.size(); ++i) {
        View r;
        r.set("id", std::to_string(sv.station_list[i].id));
        r.set("name", sv.station_list[i].name);
        r.set("first", i == 0);
        stations.push_back(r);
    }
    v.set("stations", stations);
    // Turns false when one station or none is left, so the template can withhold deletion of the
    // last one.
    v.set("stations_deletable", sv.station_list.size() >= 2);

    v.set("has_selected_item", sv.selected_item.has_value());
    // The `sel_*` keys exist only with a selected item, so the template has to test
    // `has_selected_item` before using them. On an empty menu pick_selected_item yields nothing
    // and this block is skipped.
    if (sv.selected_item) {
        const db::MenuItem& m = *sv.selected_item;
        v.set("sel_id", std::to_string(m.id));
        v.set("sel_name", m.name);
        View groups = list();
        for (const auto& g : m.option_groups) {
            View gv;
            gv.set("id", std::to_string(g.id));
            // Only a maximum of exactly 1 is labelled as single choice; any other number, 0
            // included, gets the multiple-choice label.
            gv.set("label", g.title + (g.max_select == 1 ? " (Tek)" : " (Çoklu)"));
            View opts = list();
            for (const auto& o : g.items) {
                View ov;
                ov.set("id", std::to_string(o.id));
                ov.set("name", o.name);
                // An extra price of zero or below reads as included; from 1 cent upwards the
                // prepared price text is shown with a plus sign in front.
                ov.set("price_label", o.extra_price_cents < 1 ? "Dahil" : "+" + o.extra_price_display);
                opts.push_back(ov);
            }
            gv.set("options", opts);
            groups.push_back(gv);
        }
        v.set("sel_groups", groups);
        v.set("sel_has_groups", !m.option_groups.empty());
    }
}

void add_printers(View& v, const SettingsView& sv) {
    const db::PrinterSettings& p = sv.printer_config;
    v.set("paper_width", p.paper_width);
    v.set("kitchen_printer_ip", p.kitchen_printer_ip);
    v.set("auto_print", p.auto_print);
    v.set("auto_print_kitchen", p.auto_print_kitchen);
    v.set("auto_print_online", p.auto_print_online);
    // Lets the template offer a "none" state when the settings row names no receipt printer.
    v.set("no_receipt_printer", p.receipt_printer_name.empty());

    View printers = list();
    for (const auto& e : sv.printer_rows) {
        View r;
        r.set("id", std::to_string(e.id));
        r.set("name", e.name);
        r.set("role", e.role);
        r.set("paper_width", e.paper_width);
        r.set("active", e.active);
        // Exact role names decide this flag; a role in other letter case, or one not listed here,
        // leaves it off.
        r.set("kitchen_role", e.role == "Kitchen" || e.role == "Bar" || e.role == "Pastry");
        r.set("option_label", e.name + " (" + e.role + " \u2022 " + e.paper_width + ")");
        // The settings row keeps the receipt printer's name, not an id, so the current choice is
        // found by comparing names.
        r.set("selected", e.name == p.receipt_printer_name);
        printers.push_back(r);
    }
    v.set("printer_rows", printers);
    v.set("printer_count", std::to_string(sv.printer_rows.size()));
    v.set("has_printers", !sv.printer_rows.empty());

    View detected = list();
    // Empty outside the printers section, where the names are not read, so `has_windows_printers`
    // is false there whatever the machine has installed.
    for (const auto& name : sv.windows_printers) {
        View r;
        r.set("name", name);
        r.set("selected", name == p.receipt_printer_name);
        detected.push_back(r);
    }
    v.set("windows_printers", detected);
    v.set("has_windows_printers", !sv.windows_printers.empty());
    v.set("windows_count", std::to_string(sv.windows_printers.size()));

    // Builds the routing grid as one row per category with one cell per printer: 3 categories and
    // 2 printers give 6 cells. Inactive printers get their cells too, as `active` is not tested
    // here.
    View cats = list();
    for (const auto& c : sv.categories) {
        View cv;
        cv.set("cat", c);
        View cells = list();
        for (const auto& e : sv.printer_rows) {
            View cell;
            // Each cell carries both halves of its pair, category and printer id, so it can be
            // identified without its row.
            cell.set("cat", c);
            cell.set("printer_id", std::to_string(e.id));
            cell.set("printer_name", e.name);
            cells.push_back(cell);
        }
        cv.set("cells", cells);
        cats.push_back(cv);
    }
    v.set("matrix_categories", cats);

    // These rules are already a JSON document and only need making script-safe; passing them
    // through script_json_string like the plain texts below would turn the object into a quoted
    // string.
    v.set("routing_rules_script", records::script_safe_json(sv.routing_rules_json));
    v.set("venue_name_script", records::script_json_string(sv.venue_settings.venue_name));
    v.set("currency_script", records::script_json_string(sv.venue_settings.currency_symbol));
    v.set("receipt_printer_script", records::script_json_string(p.receipt_printer_name));
}

}  // namespace

// Expects `sv.tab` as settings_tab returns it. Exactly one of the `is_*` flags is then true; a
// raw, unknown name would leave them all false and no section chosen.
app::View settings_template_view(const SettingsView& sv) {
    View v;
    const std::string& tab = sv.tab;
    v.set("tab", tab);
    v.set("is_general", tab == "general");
    v.set("is_account", tab == "system" || tab == "account");
    v.set("is_menu", tab == "menu");
    v.set("is_tables", tab == "tables");
    v.set("is_printers", tab == "printers");
    v.set("is_payments", tab == "payments");
    v.set("is_staff", tab == "staff");

    View links = list();
    for (const auto& l : kSideLinks) {
        // The string_view makes the second test compare characters; `l.key == "system"` would
        // compare two pointers. For tab "account" the first test fails on every row and the second
        // lights the "system" link.
        const bool active = tab == l.key || (std::string_view(l.key) == "system" && tab == "account");
        View r;
        r.set("href", std::string("/settings?tab=") + l.key);
        r.set("label", l.label);
        r.set("icon", l.icon);
        r.set("has_icon", *l.icon != '\0');
        r.set("icon_class", l.icon_class);
        r.set("class", active ? "st-side-link active" : "st-side-link");
        links.push_back(r);
    }
    v.set("side_links", links);

    // Why a form post stored nothing, or what it stored in place of a value: the section shows it.
    v.set("err", sv.err.value_or(""));
    // Set for every tab, unlike `has_msg`, which comes from add_account. An empty `err` counts as
    // none.
    v.set("has_err", sv.err && !sv.err->empty());
    add_general(v, sv);
    // The one conditional part. The other helpers run on every tab, so their keys are present even
    // when their section is hidden. No two helpers set the same top-level key, so their order does
    // not matter; a new key has to keep that true.
    if (tab == "system" || tab == "account") add_account(v, sv);
    add_tables(v, sv);
    add_menu(v, sv);
    add_payments(v, sv);
    add_staff(v, sv);
    add_printers(v, sv);
    return v;
}

}  // namespace korvel::routes::settings
