#include "db/config_sync.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/config_marks.hpp"
#include "db/floor.hpp"
#include "db/menu.hpp"
#include "db/money.hpp"
#include "db/order_payment.hpp"
#include "db/outbox.hpp"
#include "db/reference.hpp"
#include "db/settings.hpp"
#include "db/storefront.hpp"
#include "records/intake.hpp"
#include "records/json_read.hpp"
#include "util/log.hpp"

namespace korvel::db {

using nlohmann::json;
using records::json_flag_or;
using records::json_int64_or;
using records::json_member;
using records::json_text_or;

namespace {

// ---- building ---------------------------------------------------------------------------

json general_section(const Db& db) {
    const PosSettings s = load_settings(db);
    json o = json::object();
    o["venue_name"] = s.venue_name;
    o["tax_rate_percent"] = s.tax_rate_percent;
    o["currency_symbol"] = s.currency_symbol;
    o["receipt_footer"] = s.receipt_footer;
    o["custom_section_enabled"] = s.custom_section_enabled;
    o["language"] = s.language;
    o["kds_enabled"] = s.kds_enabled;
    o["cash_register_enabled"] = s.cash_register_enabled;
    o["okc_simulator_enabled"] = s.okc_simulator_enabled;
    o["wifi_ssid"] = s.wifi_ssid;
    o["wifi_password"] = s.wifi_password;
    o["google_review_url"] = s.google_review_url;
    o["happy_hour_enabled"] = s.happy_hour_enabled;
    o["happy_hour_start"] = s.happy_hour_start;
    o["happy_hour_end"] = s.happy_hour_end;
    o["happy_hour_percent"] = s.happy_hour_percent;
    o["happy_hour_category"] = s.happy_hour_category;
    return o;
}

json payments_section(const Db& db) {
    json a = json::array();
    for (const PaymentMethod& m : list_payment_methods(db))
        a.push_back({{"active", m.active}, {"name", m.name}});
    return a;
}

json tables_section(const Db& db) {
    json a = json::array();
    for (const FloorTable& t : list_floor_tables(db))
        a.push_back({{"is_custom", t.is_custom}, {"name", t.name}, {"zone", t.zone}});
    return a;
}

// The PIN travels as stored: every installation of the business signs its staff in with it.
json staff_section(const Db& db) {
    auto conn = lock_conn(db);
    Statement st = conn->prepare(
        "SELECT name, role, pin, can_pos, can_online, can_kds, can_reports, can_settings "
        "FROM staff_members WHERE active = 1 ORDER BY id ASC");
    json a = json::array();
    // A row that cannot be read fails the section like any other read: a list without that
    // member would deactivate them wherever it is applied.
    while (st.step()) {
        a.push_back({{"name", st.text(0)},
                     {"role", st.text(1)},
                     {"pin", st.text(2)},
                     {"can_pos", st.flag(3)},
                     {"can_online", st.flag(4)},
                     {"can_kds", st.flag(5)},
                     {"can_reports", st.flag(6)},
                     {"can_settings", st.flag(7)}});
    }
    return a;
}

json menu_section(const Db& db) {
    json a = json::array();
    for (const MenuItem& m : load_menu(db)) {
        json groups = json::array();
        for (const MenuOptionGroup& g : m.option_groups) {
            json options = json::array();
            for (const MenuOptionItem& o : g.items)
                options.push_back({{"extra_price_cents", o.extra_price_cents}, {"name", o.name}});
            groups.push_back({{"is_required", g.is_required},
                              {"max_select", g.max_select},
                              {"options", std::move(options)},
                              {"title", g.title}});
        }
        a.push_back({{"active", m.is_available},
                     {"category", m.category},
                     {"name", m.name},
                     {"option_groups", std::move(groups)},
                     {"price_cents", m.price_cents},
                     {"station", m.station.empty() ? "Kitchen" : m.station},
                     {"stock_qty", m.stock_qty}});
    }
    return a;
}

json storefront_section(const Db& db) {
    const StorefrontSettings s = read_storefront_settings(db);
    json o = json::object();
    o["enabled"] = s.enabled;
    o["auto_accept"] = s.auto_accept;
    o["eta_minutes"] = s.eta_minutes;
    o["min_order_cents"] = s.min_order_cents;
    o["delivery_fee_cents"] = s.delivery_fee_cents;
    o["allow_delivery"] = s.allow_delivery;
    o["allow_pickup"] = s.allow_pickup;
    o["banner_note"] = s.banner_note;
    return o;
}

// ---- reading a received section ---------------------------------------------------------

// An element of a list section counts only as an object with a string "name"; the name as
// the server takes a name in (records::intake_name: no control or invisible characters).
std::optional<std::string> element_name(const json& e) {
    if (!e.is_object()) return std::nullopt;
    auto it = e.find("name");
    if (it == e.end() || !it->is_string()) return std::nullopt;
    return records::intake_name(it->get_ref<const std::string&>());
}

// A statement whose failure the apply may pass over. SQLite rolls back the whole transaction
// by itself on some failures (a full disk, an I/O error); going on would then write the rest
// of the configuration outside any transaction, so that failure ends the apply after all.
template <class F>
void ignoring_failure(Connection& c, F&& statement) {
    try {
        statement();
    } catch (const DbError&) {
        if (!c.in_transaction()) throw;
    }
}

// What an apply passed over because a value lay beyond what the local forms take. Logged once
// the apply is committed; a hostile configuration full of such elements gives a few lines, not
// one per element.
class PassedOver {
public:
    static constexpr std::size_t kLogged = 20;

    void add(std::string what) {
        if (logged_.size() < kLogged)
            logged_.push_back(std::move(what));
        else
            ++more_;
    }
    void log(std::int64_t version) const {
        if (logged_.empty()) return;
        auto log = util::logger(util::kLogSyncConfig);
        for (const auto& what : logged_)
            log->warn("Cloud venue_config v{}: passed over {}", version, what);
        if (more_)
            log->warn("Cloud venue_config v{}: passed over {} more element(s) out of range",
                      version, more_);
    }

private:
    std::vector<std::string> logged_;
    std::size_t more_ = 0;
};

// An amount the apply may store: negative ones count as 0 (as they always have), and anything
// above the bound of the local forms is refused.
bool amount_in_range(std::int64_t cents) { return cents <= kMaxAmountCents; }

// A received name as a log line shows it: quoted with control characters escaped, so that it
// can never start a line of its own, and cut at 80 bytes.
std::string quoted(const std::string& name) {
    return json(name.substr(0, 80)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string out_of_range(std::string_view member, std::int64_t value) {
    return std::string(member) + " " + std::to_string(value) + " out of range";
}

// Why a received menu element cannot be stored as it stands; nothing when it can.
std::optional<std::string> menu_element_fault(const json& e) {
    const std::int64_t price = json_int64_or(&e, "price_cents", 0);
    if (!amount_in_range(price)) return out_of_range("price_cents", price);
    const std::int64_t stock = json_int64_or(&e, "stock_qty", -1);
    if (stock > kMaxStockQty) return out_of_range("stock_qty", stock);
    return std::nullopt;
}

// ---- the plan of an apply ---------------------------------------------------------------
//
// A received configuration is read into plain values before the connection is locked: the
// lock is held only for the writes, and names are resolved through maps built from one scan
// of each table, so an apply costs what the configuration holds, not its square.

// Runs one statement of the apply's many through the connection's statement cache.
template <class... A>
void run_cached(Connection& c, std::string_view sql, const A&... args) {
    Statement st = c.prepare_cached(sql);
    st.bind_all(args...);
    st.run();
}

struct GeneralPlan {
    std::string venue_name, currency_symbol, receipt_footer, language, wifi_ssid, wifi_password,
        google_review_url, happy_hour_start, happy_hour_end, happy_hour_category;
    std::int64_t tax_rate_percent = 10, happy_hour_percent = 20;
    bool custom_section_enabled = false, kds_enabled = true, cash_register_enabled = true,
         okc_simulator_enabled = false, happy_hour_enabled = false;
};

// Values outside what this installation's own forms accept are held at those limits, so a
// configuration can never store what the settings page could not.
GeneralPlan read_general(const json& g) {
    GeneralPlan p;
    p.venue_name = json_text_or(&g, "venue_name", "Korvel");
    p.tax_rate_percent =
        std::clamp<std::int64_t>(json_int64_or(&g, "tax_rate_percent", 10), 0, 100);
    p.currency_symbol = json_text_or(&g, "currency_symbol", "₺");
    p.receipt_footer = json_text_or(&g, "receipt_footer", "Thank you!");
    p.custom_section_enabled = json_flag_or(&g, "custom_section_enabled", false);
    p.language = json_text_or(&g, "language", "tr");
    p.kds_enabled = json_flag_or(&g, "kds_enabled", true);
    p.cash_register_enabled = json_flag_or(&g, "cash_register_enabled", true);
    p.okc_simulator_enabled = json_flag_or(&g, "okc_simulator_enabled", false);
    p.wifi_ssid = json_text_or(&g, "wifi_ssid", "");
    p.wifi_password = json_text_or(&g, "wifi_password", "");
    p.google_review_url = json_text_or(&g, "google_review_url", "");
    p.happy_hour_enabled = json_flag_or(&g, "happy_hour_enabled", false);
    p.happy_hour_start = json_text_or(&g, "happy_hour_start", "14:00");
    p.happy_hour_end = json_text_or(&g, "happy_hour_end", "17:00");
    p.happy_hour_percent =
        std::clamp<std::int64_t>(json_int64_or(&g, "happy_hour_percent", 20), 1, 90);
    p.happy_hour_category = json_text_or(&g, "happy_hour_category", "");
    return p;
}

struct PaymentPlan {
    std::string name;
    bool active = true;
};

struct TablePlan {
    std::string name, zone;
    bool is_custom = false;
};

struct StaffPlan {
    std::string name, role, pin;
    bool pos = true, online = true, kds = true, reports = false, settings = false;
};

struct OptionPlan {
    std::string name;
    std::int64_t extra_price_cents = 0;
    bool operator==(const OptionPlan&) const = default;
};

struct GroupPlan {
    std::string title;
    bool is_required = false;
    std::int64_t max_select = 1;
    std::vector<OptionPlan> options;
    bool operator==(const GroupPlan&) const = default;
};

struct MenuItemPlan {
    std::string name;
    // Set for an element passed over as out of range: the item of that name stays as it is.
    bool passed_over = false;
    std::string category, station;
    std::int64_t price_cents = 0, stock_qty = -1;
    bool available = true;
    std::optional<std::vector<GroupPlan>> groups;  // nothing: the item keeps its groups
};

struct StorefrontPlan {
    bool enabled = true, auto_accept = true, allow_delivery = true, allow_pickup = true;
    std::int64_t eta_minutes = 30;
    // Nothing for an amount beyond the local bound: that setting keeps its stored value.
    std::optional<std::int64_t> min_order_cents, delivery_fee_cents;
    std::string banner_note;
};

struct ApplyPlan {
    std::optional<GeneralPlan> general;
    std::optional<std::vector<PaymentPlan>> payments;
    std::optional<std::vector<TablePlan>> tables;
    std::optional<std::vector<StaffPlan>> staff;
    std::optional<std::vector<MenuItemPlan>> menu;
    std::optional<StorefrontPlan> storefront;
};

std::vector<GroupPlan> read_groups(const json& groups, const std::string& item_name,
                                   PassedOver& passed) {
    static const json kNoMembers = json::object();
    std::vector<GroupPlan> out;
    out.reserve(groups.size());
    for (const json& g : groups) {
        const json& o = g.is_object() ? g : kNoMembers;
        GroupPlan p;
        p.title = json_text_or(&o, "title", "Options");
        p.is_required = json_flag_or(&o, "is_required", false);
        p.max_select = std::max<std::int64_t>(json_int64_or(&o, "max_select", 1), 1);
        auto options = o.find("options");
        if (options != o.end() && options->is_array()) {
            for (const json& opt : *options) {
                const std::optional<std::string> name = element_name(opt);
                if (!name) continue;
                const std::int64_t extra = json_int64_or(&opt, "extra_price_cents", 0);
                if (!amount_in_range(extra)) {
                    passed.add("option " + quoted(*name) + " of menu item " + quoted(item_name) +
                               ": " + out_of_range("extra_price_cents", extra));
                    continue;
                }
                p.options.push_back({*name, std::max<std::int64_t>(extra, 0)});
            }
        }
        out.push_back(std::move(p));
    }
    return out;
}

// The wire's "active" is the item's availability; every item the configuration names is on
// the menu. Carrying it into `active` instead would take an item that one installation only
// switched off for sale off the menu of every other one.
//
// An element whose price or stock lies beyond the local bounds is passed over, and the item of
// that name stays as this database holds it (on the menu when it was): the huge value is never
// stored, and the item is not taken off sale for the cloud's fault.
std::vector<MenuItemPlan> read_menu(const json& list, PassedOver& passed) {
    std::vector<MenuItemPlan> out;
    out.reserve(list.size());
    for (const json& e : list) {
        const std::optional<std::string> name = element_name(e);
        if (!name) continue;
        MenuItemPlan p;
        p.name = *name;
        if (auto fault = menu_element_fault(e)) {
            passed.add("menu item " + quoted(*name) + ": " + *fault);
            p.passed_over = true;
            out.push_back(std::move(p));
            continue;
        }
        p.category = json_text_or(&e, "category", "General");
        p.price_cents = std::max<std::int64_t>(json_int64_or(&e, "price_cents", 0), 0);
        p.station = json_text_or(&e, "station", "Kitchen");
        p.stock_qty = json_int64_or(&e, "stock_qty", -1);
        if (p.stock_qty < 0) p.stock_qty = -1;  // every negative count means "not tracked"
        p.available = json_flag_or(&e, "active", true);
        auto groups = e.find("option_groups");
        if (groups != e.end() && groups->is_array()) p.groups = read_groups(*groups, *name, passed);
        out.push_back(std::move(p));
    }
    return out;
}

// An amount beyond the local bound is passed over: that setting keeps its stored value, the
// other settings are applied.
StorefrontPlan read_storefront(const json& s, PassedOver& passed) {
    auto amount = [&](const char* member) -> std::optional<std::int64_t> {
        const std::int64_t v = json_int64_or(&s, member, 0);
        if (amount_in_range(v)) return std::max<std::int64_t>(v, 0);
        passed.add(std::string("storefront ") + out_of_range(member, v));
        return std::nullopt;
    };
    StorefrontPlan p;
    p.enabled = json_flag_or(&s, "enabled", true);
    p.auto_accept = json_flag_or(&s, "auto_accept", true);
    p.eta_minutes = std::max<std::int64_t>(json_int64_or(&s, "eta_minutes", 30), 5);
    p.min_order_cents = amount("min_order_cents");
    p.delivery_fee_cents = amount("delivery_fee_cents");
    p.allow_delivery = json_flag_or(&s, "allow_delivery", true);
    p.allow_pickup = json_flag_or(&s, "allow_pickup", true);
    p.banner_note = json_text_or(&s, "banner_note", "");
    return p;
}

// The list section under `key`, unless it is missing, not an array, or longer than any venue
// holds (passed over with a warning: its apply would hold the tills for no real venue).
const json* list_section(const json& config, const char* key, std::int64_t version) {
    const json* s = json_member(&config, key);
    if (!s || !s->is_array()) return nullptr;
    if (s->size() > kMaxConfigSectionElements) {
        util::logger(util::kLogSyncConfig)
            ->warn("Cloud venue_config v{}: passed over section {} with {} elements (at most {})",
                   version, key, s->size(), kMaxConfigSectionElements);
        return nullptr;
    }
    return s;
}

ApplyPlan read_plan(const json& config, std::int64_t version, PassedOver& passed) {
    ApplyPlan plan;
    if (!config.is_object()) return plan;
    if (const json* g = json_member(&config, "general"); g && g->is_object())
        plan.general = read_general(*g);
    if (const json* list = list_section(config, "payments", version)) {
        plan.payments.emplace();
        std::vector<std::string> taken;
        for (const json& e : *list) {
            const std::optional<std::string> name = element_name(e);
            if (!name) continue;
            // A look-alike of another method or a name read as the open account would take
            // money that staff book elsewhere: what the payment methods form refuses, the
            // apply passes over.
            if (auto why = payment_method_name_refusal(*name, taken)) {
                passed.add("payment method " + quoted(*name) + ": " + why->en);
                continue;
            }
            taken.push_back(*name);
            plan.payments->push_back({*name, json_flag_or(&e, "active", true)});
        }
    }
    if (const json* list = list_section(config, "tables", version)) {
        plan.tables.emplace();
        for (const json& e : *list)
            if (const std::optional<std::string> name = element_name(e))
                plan.tables->push_back({*name, json_text_or(&e, "zone", "Main Hall"),
                                        json_flag_or(&e, "is_custom", false)});
    }
    // An empty staff list changes nothing: it would leave nobody able to sign in.
    if (const json* list = list_section(config, "staff", version); list && !list->empty()) {
        plan.staff.emplace();
        for (const json& e : *list) {
            const std::optional<std::string> name = element_name(e);
            if (!name) continue;
            plan.staff->push_back({*name, json_text_or(&e, "role", "Waiter"),
                                   json_text_or(&e, "pin", ""), json_flag_or(&e, "can_pos", true),
                                   json_flag_or(&e, "can_online", true),
                                   json_flag_or(&e, "can_kds", true),
                                   json_flag_or(&e, "can_reports", false),
                                   json_flag_or(&e, "can_settings", false)});
        }
    }
    if (const json* list = list_section(config, "menu", version))
        plan.menu = read_menu(*list, passed);
    if (const json* s = json_member(&config, "storefront"); s && s->is_object())
        plan.storefront = read_storefront(*s, passed);
    return plan;
}

// ---- the writes of an apply -------------------------------------------------------------

void write_general(Connection& c, const GeneralPlan& g) {
    c.execute(
        "UPDATE pos_settings SET venue_name = ?1, tax_rate_percent = ?2, currency_symbol = ?3, "
        "receipt_footer = ?4, custom_section_enabled = ?5, language = ?6, kds_enabled = ?7, "
        "cash_register_enabled = ?8, okc_simulator_enabled = ?9, wifi_ssid = ?10, "
        "wifi_password = ?11, google_review_url = ?12, happy_hour_enabled = ?13, "
        "happy_hour_start = ?14, happy_hour_end = ?15, happy_hour_percent = ?16, "
        "happy_hour_category = ?17 WHERE id = 1",
        g.venue_name, g.tax_rate_percent, g.currency_symbol, g.receipt_footer,
        g.custom_section_enabled, g.language, g.kds_enabled, g.cash_register_enabled,
        g.okc_simulator_enabled, g.wifi_ssid, g.wifi_password, g.google_review_url,
        g.happy_hour_enabled, g.happy_hour_start, g.happy_hour_end, g.happy_hour_percent,
        g.happy_hour_category);
}

void write_payments(Connection& c, const std::vector<PaymentPlan>& list) {
    c.execute("DELETE FROM payment_methods");
    // The first element of a repeated name wins (the name is unique).
    for (const PaymentPlan& p : list)
        run_cached(c, "INSERT OR IGNORE INTO payment_methods (name, active) VALUES (?1, ?2)",
                   p.name, p.active);
}

// Every row of a table by name, lowest id first (the row a name lookup finds first).
std::unordered_map<std::string, std::vector<std::int64_t>> ids_by_name(Connection& c,
                                                                       std::string_view sql) {
    std::unordered_map<std::string, std::vector<std::int64_t>> out;
    Statement st = c.prepare(sql);
    while (st.step()) out[st.text(1)].push_back(st.int64(0));
    return out;
}

void write_tables(Connection& c, const std::vector<TablePlan>& list) {
    // Read before the writes: the rows this apply inserts are all named, so none is removed.
    std::vector<std::pair<std::int64_t, std::string>> rows;
    std::unordered_map<std::string, std::int64_t> first_id;
    {
        Statement st = c.prepare("SELECT id, name FROM tables_rooms ORDER BY id");
        while (st.step()) {
            rows.emplace_back(st.int64(0), st.text(1));
            first_id.try_emplace(rows.back().second, rows.back().first);
        }
    }
    std::unordered_set<std::string> named;
    for (const TablePlan& t : list) {
        named.insert(t.name);
        if (auto it = first_id.find(t.name); it != first_id.end()) {
            run_cached(c, "UPDATE tables_rooms SET zone = ?1, is_custom = ?2 WHERE id = ?3",
                       t.zone, t.is_custom, it->second);
        } else {
            run_cached(c, "INSERT INTO tables_rooms (name, zone, is_custom) VALUES (?1, ?2, ?3)",
                       t.name, t.zone, t.is_custom);
            first_id.emplace(t.name, c.last_insert_rowid());
        }
    }
    if (named.empty()) return;
    // Tables the cloud no longer lists go, unless an order still points at them: the open
    // ones by the statement, every other through the orders' foreign key.
    for (const auto& [id, name] : rows) {
        if (named.count(name)) continue;
        ignoring_failure(c, [&] {
            c.execute("DELETE FROM tables_rooms WHERE id = ?1 AND NOT EXISTS "
                      "(SELECT 1 FROM orders WHERE table_id = ?1 AND status = 'open')",
                      id);
        });
    }
}

void write_staff(Connection& c, const std::vector<StaffPlan>& list) {
    auto by_name = ids_by_name(c, "SELECT id, name FROM staff_members ORDER BY id");
    c.execute("UPDATE staff_members SET active = 0");
    for (const StaffPlan& s : list) {
        auto it = by_name.find(s.name);
        if (it != by_name.end()) {
            run_cached(c,
                       "UPDATE staff_members SET role = ?1, pin = ?2, can_pos = ?3, "
                       "can_online = ?4, can_kds = ?5, can_reports = ?6, can_settings = ?7, "
                       "active = 1 WHERE id = ?8",
                       s.role, s.pin, s.pos, s.online, s.kds, s.reports, s.settings,
                       it->second.front());
        } else {
            run_cached(c,
                       "INSERT INTO staff_members (name, role, pin, can_pos, can_online, "
                       "can_kds, can_reports, can_settings, active) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1)",
                       s.name, s.role, s.pin, s.pos, s.online, s.kds, s.reports, s.settings);
            by_name[s.name].push_back(c.last_insert_rowid());
        }
    }
}

// One menu item as the database holds it, kept current through the planning, so that a name
// the configuration repeats is compared with what its first element wrote.
struct MenuRow {
    std::string category, station;
    std::int64_t price_cents = 0, stock_qty = -1;
    bool available = true, active = true;
};

// The menu as the apply reads it. Items are known by their place in `ids` (a slot): an item
// the apply inserts gets its slot when planned and its id when written.
struct MenuState {
    std::vector<std::int64_t> ids;
    std::vector<MenuRow> rows;  // by slot
    std::unordered_map<std::string, std::vector<std::size_t>> by_name;  // lowest id first
    // The current groups, by slot; read only when some element brings a list of its own.
    std::unordered_map<std::size_t, std::vector<GroupPlan>> groups;
};

// Rows read per hold of the lock while the menu is read: the tills get in between.
constexpr std::int64_t kReadRows = 2000;

// Reads the rows of `sql` (its ?1 is the last id read, its first column the id, ascending, at
// most kReadRows a time) in holds of the lock of kReadRows rows each.
template <class F>
void read_in_holds(const Db& db, std::string_view sql, F&& row) {
    for (std::int64_t after = 0;;) {
        ConnLock lock = lock_conn(db);
        Statement st = lock->prepare(sql);
        st.bind_all(after, kReadRows);
        std::int64_t read = 0;
        while (st.step()) {
            after = st.int64(0);
            row(st);
            ++read;
        }
        if (read < kReadRows) return;
    }
}

// The menu as it stands, read in short holds of the lock. An item a till changes meanwhile is
// compared as it was read: what the configuration names is written over it as over any change
// made before the apply, what it leaves alone stays.
MenuState read_menu_state(const Db& db, const std::vector<MenuItemPlan>& list) {
    MenuState m;
    std::unordered_map<std::int64_t, std::size_t> slot_of;
    read_in_holds(db,
                  "SELECT id, name, category, price_cents, station, stock_qty, is_available, "
                  "active FROM menu_items WHERE id > ?1 ORDER BY id LIMIT ?2",
                  [&](Statement& st) {
                      const std::size_t slot = m.ids.size();
                      m.ids.push_back(st.int64(0));
                      m.rows.push_back(MenuRow{st.text(2), st.text(4), st.int64(3), st.int64(5),
                                               st.flag(6), st.flag(7)});
                      m.by_name[st.text(1)].push_back(slot);
                      slot_of.emplace(m.ids.back(), slot);
                  });
    if (std::none_of(list.begin(), list.end(), [](const MenuItemPlan& p) { return p.groups; }))
        return m;
    std::unordered_map<std::int64_t, std::pair<std::size_t, std::size_t>> group_at;
    read_in_holds(db,
                  "SELECT id, menu_item_id, title, is_required, max_select FROM "
                  "menu_option_groups WHERE id > ?1 ORDER BY id LIMIT ?2",
                  [&](Statement& st) {
                      auto item = slot_of.find(st.int64(1));
                      if (item == slot_of.end()) return;
                      auto& groups = m.groups[item->second];
                      groups.push_back({st.text(2), st.flag(3), st.int64(4), {}});
                      group_at.emplace(st.int64(0),
                                       std::make_pair(item->second, groups.size() - 1));
                  });
    read_in_holds(db,
                  "SELECT id, group_id, name, extra_price_cents FROM menu_option_items "
                  "WHERE id > ?1 ORDER BY id LIMIT ?2",
                  [&](Statement& st) {
                      auto at = group_at.find(st.int64(1));
                      if (at == group_at.end()) return;
                      m.groups[at->second.first][at->second.second].options.push_back(
                          {st.text(2), st.int64(3)});
                  });
    return m;
}

// A step of the apply's writes: what one element of the menu changes, with the number of rows
// it writes, so that the steps can be cut into slices of about as many rows each.
struct WriteStep {
    std::function<void(Connection&, std::vector<std::int64_t>& ids)> write;
    std::size_t rows = 1;
};

// Plans the menu's writes against what was read: only what differs from the database is
// written, so a configuration that changes a few items of a large menu writes those few.
// Items the configuration does not name are taken off the menu in the last steps, after the
// new ones are in, so that no till ever sees the menu half empty.
std::vector<WriteStep> plan_menu_writes(MenuState& m, const std::vector<MenuItemPlan>& list) {
    std::vector<WriteStep> steps;
    std::vector<bool> on_menu(m.rows.size(), false);
    std::unordered_set<std::string> stations;
    for (const MenuItemPlan& p : list) {
        if (p.passed_over) {
            if (auto named = m.by_name.find(p.name); named != m.by_name.end())
                for (std::size_t slot : named->second)
                    if (m.rows[slot].active) on_menu[slot] = true;
            continue;
        }
        if (stations.insert(p.station).second) {
            // Stations are only ever added here, never removed.
            steps.push_back({[station = p.station](Connection& c, std::vector<std::int64_t>&) {
                ignoring_failure(c, [&] {
                    run_cached(c, "INSERT OR IGNORE INTO kitchen_stations (name) VALUES (?1)",
                               station);
                });
            }});
        }
        const MenuRow want{p.category, p.station, p.price_cents, p.stock_qty, p.available, true};
        WriteStep step;
        step.rows = 0;
        std::size_t slot = 0;
        auto named = m.by_name.find(p.name);
        if (named != m.by_name.end() && !named->second.empty()) {
            slot = named->second.front();
            MenuRow& have = m.rows[slot];
            if (have.category != want.category || have.station != want.station ||
                have.price_cents != want.price_cents || have.stock_qty != want.stock_qty ||
                have.available != want.available || !have.active) {
                step.rows = 1;
                step.write = [&p, slot](Connection& c, std::vector<std::int64_t>& ids) {
                    run_cached(c,
                               "UPDATE menu_items SET category = ?1, price_cents = ?2, "
                               "station = ?3, stock_qty = ?4, is_available = ?5, active = 1 "
                               "WHERE id = ?6",
                               p.category, p.price_cents, p.station, p.stock_qty, p.available,
                               ids[slot]);
                };
                have = want;
            }
        } else {
            slot = m.ids.size();
            m.ids.push_back(0);
            m.rows.push_back(want);
            on_menu.push_back(false);
            m.by_name[p.name].push_back(slot);
            step.rows = 1;
            step.write = [&p, slot](Connection& c, std::vector<std::int64_t>& ids) {
                run_cached(c,
                           "INSERT INTO menu_items (name, category, price_cents, station, "
                           "stock_qty, is_available, active) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1)",
                           p.name, p.category, p.price_cents, p.station, p.stock_qty,
                           p.available);
                ids[slot] = c.last_insert_rowid();
            };
        }
        on_menu[slot] = true;
        // Without a list of groups the item keeps the groups it has. The groups are written
        // in the item's own step, so no till sees the item without them.
        if (p.groups && m.groups[slot] != *p.groups) {
            step.rows += 1;
            for (const GroupPlan& g : *p.groups) step.rows += 1 + g.options.size();
            step.write = [&p, slot, item = std::move(step.write)](
                             Connection& c, std::vector<std::int64_t>& ids) {
                if (item) item(c, ids);
                run_cached(c, "DELETE FROM menu_option_groups WHERE menu_item_id = ?1", ids[slot]);
                for (const GroupPlan& g : *p.groups) {
                    run_cached(c,
                               "INSERT INTO menu_option_groups (menu_item_id, title, "
                               "is_required, max_select) VALUES (?1, ?2, ?3, ?4)",
                               ids[slot], g.title, g.is_required, g.max_select);
                    const std::int64_t group_id = c.last_insert_rowid();
                    for (const OptionPlan& o : g.options)
                        run_cached(c,
                                   "INSERT INTO menu_option_items (group_id, name, "
                                   "extra_price_cents) VALUES (?1, ?2, ?3)",
                                   group_id, o.name, o.extra_price_cents);
                }
            };
            m.groups[slot] = *p.groups;
        }
        if (step.rows > 0) steps.push_back(std::move(step));
    }
    // Items the configuration does not name are taken off the menu.
    for (std::size_t slot = 0; slot < m.rows.size(); ++slot) {
        if (!m.rows[slot].active || on_menu[slot]) continue;
        steps.push_back({[slot](Connection& c, std::vector<std::int64_t>& ids) {
            run_cached(c, "UPDATE menu_items SET active = 0 WHERE id = ?1", ids[slot]);
        }});
        m.rows[slot].active = false;
    }
    return steps;
}

void write_storefront(Connection& c, const StorefrontPlan& s) {
    c.execute("UPDATE pos_settings SET storefront_enabled=?1, storefront_auto_accept=?2, "
              "storefront_eta_min=?3, "
              "storefront_min_order_cents=COALESCE(?4, storefront_min_order_cents), "
              "storefront_delivery_fee_cents=COALESCE(?5, storefront_delivery_fee_cents), "
              "storefront_allow_delivery=?6, storefront_allow_pickup=?7, "
              "storefront_banner_note=?8 WHERE id = 1",
              s.enabled, s.auto_accept, s.eta_minutes, s.min_order_cents, s.delivery_fee_cents,
              s.allow_delivery, s.allow_pickup, s.banner_note);
}

}  // namespace

std::optional<json> build_config_section(const Db& db, std::string_view section) {
    try {
        if (section == "general") return general_section(db);
        if (section == "payments") return payments_section(db);
        if (section == "tables") return tables_section(db);
        if (section == "staff") return staff_section(db);
        if (section == "menu") return menu_section(db);
        if (section == "storefront") return storefront_section(db);
    } catch (const DbError&) {
        return std::nullopt;
    }
    return json::object();
}

std::string config_patch_text(std::string_view section, const json& data) {
    return outbox_payload_text(config_patch_json(section, data));
}

bool apply_config_snapshot(const Db& db, std::int64_t version, const json& config) {
    return apply_config_snapshot_in_slices(db, version, config, kConfigApplySliceRows);
}

bool apply_config_snapshot_in_slices(const Db& db, std::int64_t version, const json& config,
                                     std::size_t slice_rows,
                                     const std::function<void()>& between_slices) {
    PassedOver passed;
    const ApplyPlan plan = read_plan(config, version, passed);
    // A local change of the configuration queued after this point is newer than the copy
    // being applied: the rest of the copy is not written over it.
    std::int64_t local_changes_before = 0;
    // Whether the stored version is still below this one and no local change came since.
    auto still_newer = [&](Connection& c) {
        return c.query_int64("SELECT config_version FROM pos_settings WHERE id = 1") < version &&
               c.query_int64("SELECT EXISTS (SELECT 1 FROM sync_outbox WHERE id > ?1 AND "
                             "event_type = 'config_patch' AND synced = 0)",
                             local_changes_before) == 0 &&
               !any_config_marks(c);
    };
    {
        ConnLock lock = lock_conn(db);
        Connection& c = *lock;
        // A push answered since the pull asked may have stored a newer version, and this older
        // copy would undo the local change it carried. A change marked here and not yet taken
        // by the cloud would be undone the same way. Every slice asks again.
        if (c.query_int64("SELECT config_version FROM pos_settings WHERE id = 1") >= version ||
            any_config_marks(c))
            return false;
        local_changes_before = c.query_int64(
            "SELECT COALESCE(MAX(id), 0) FROM sync_outbox WHERE event_type = 'config_patch'");
    }
    MenuState menu;
    if (plan.menu) menu = read_menu_state(db, *plan.menu);
    const std::vector<WriteStep> steps =
        plan.menu ? plan_menu_writes(menu, *plan.menu) : std::vector<WriteStep>{};

    // The menu's steps go in slices of about `slice_rows` rows, each its own transaction under
    // its own short hold of the lock, so the tills' requests go in between. The other sections
    // and the version go with the last slice: until it is committed the stored version is the
    // old one, and the next pull applies the whole copy again (what the earlier slices wrote
    // then differs from nothing and is not written twice). A configuration of fewer rows than
    // a slice is one transaction, as ever.
    std::size_t next = 0;
    bool committed_some = false;
    auto forget_cached = [&db] {
        invalidate_settings_cache(db);
        invalidate_menu_cache(db);
        invalidate_staff_cache(db);
    };
    try {
        for (bool last = false; !last;) {
            {
                ConnLock lock = lock_conn(db);
                Connection& c = *lock;
                Transaction tx(c);
                // The menu was read, and earlier slices written, in holds of their own.
                if (!still_newer(c)) {
                    if (committed_some) forget_cached();
                    return false;
                }
                const ConfigMarksPaused cloud_rows;  // what the cloud sends is no change made here
                for (std::size_t rows = 0; next < steps.size() && rows < slice_rows; ++next) {
                    steps[next].write(c, menu.ids);
                    rows += steps[next].rows;
                }
                last = next == steps.size();
                if (last) {
                    if (plan.general) write_general(c, *plan.general);
                    if (plan.payments) write_payments(c, *plan.payments);
                    if (plan.tables) write_tables(c, *plan.tables);
                    if (plan.staff) write_staff(c, *plan.staff);
                    if (plan.storefront) write_storefront(c, *plan.storefront);
                    c.execute("UPDATE pos_settings SET config_version = ?1 WHERE id = 1",
                              version);
                }
                tx.commit();
                committed_some = true;
                // Emptied while the connection is still held, so no reader can cache the old
                // rows between the commit and this point.
                if (last) forget_cached();
            }
            if (!last && between_slices) between_slices();
        }
    } catch (const DbError& e) {
        // The slices before the failing one stay; what the caches hold must be read again.
        if (!committed_some) throw;
        forget_cached();
        throw ConfigApplyCutShort(e);
    }
    passed.log(version);
    return true;
}

std::int64_t get_config_version(const Db& db) {
    try {
        auto conn = lock_conn(db);
        return conn->query_int64("SELECT config_version FROM pos_settings WHERE id = 1");
    } catch (const DbError&) {
        return 0;
    }
}

void set_config_version(const Db& db, std::int64_t version) {
    try {
        auto conn = lock_conn(db);
        conn->execute("UPDATE pos_settings SET config_version = ?1 WHERE id = 1", version);
    } catch (const DbError&) {
    }
}

bool count_pending_config_patches(const Db& db) {
    try {
        auto conn = lock_conn(db);
        return count_unsynced_config_patches(*conn) > 0;
    } catch (const DbError&) {
        return false;
    }
}

void queue_config_patch(const Db& db, std::string_view section, const json& data,
                        std::string_view created_at) {
    auto conn = lock_conn(db);
    queue_outbox_event(*conn, OutboxEventType::config_patch, config_patch_json(section, data),
                       created_at);
}

}  // namespace korvel::db
