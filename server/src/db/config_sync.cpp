#include "db/config_sync.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "db/floor.hpp"
#include "db/menu.hpp"
#include "db/money.hpp"
#include "db/outbox.hpp"
#include "db/reference.hpp"
#include "db/settings.hpp"
#include "db/storefront.hpp"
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

// An element of a list section counts only as an object with a string "name".
const std::string* element_name(const json& e) {
    if (!e.is_object()) return nullptr;
    auto it = e.find("name");
    if (it == e.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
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

std::optional<std::int64_t> lookup_id(Connection& c, std::string_view sql, const std::string& name) {
    Statement st = c.prepare(sql);
    st.bind_all(name);
    if (!st.step()) return std::nullopt;
    return st.int64(0);
}

// ---- the steps of an apply --------------------------------------------------------------

// Values outside what this installation's own forms accept are held at those limits, so a
// configuration can never store what the settings page could not.
void apply_general(Connection& c, const json& g) {
    c.execute(
        "UPDATE pos_settings SET venue_name = ?1, tax_rate_percent = ?2, currency_symbol = ?3, "
        "receipt_footer = ?4, custom_section_enabled = ?5, language = ?6, kds_enabled = ?7, "
        "cash_register_enabled = ?8, okc_simulator_enabled = ?9, wifi_ssid = ?10, "
        "wifi_password = ?11, google_review_url = ?12, happy_hour_enabled = ?13, "
        "happy_hour_start = ?14, happy_hour_end = ?15, happy_hour_percent = ?16, "
        "happy_hour_category = ?17 WHERE id = 1",
        json_text_or(&g, "venue_name", "Korvel"),
        std::clamp<std::int64_t>(json_int64_or(&g, "tax_rate_percent", 10), 0, 100),
        json_text_or(&g, "currency_symbol", "₺"), json_text_or(&g, "receipt_footer", "Thank you!"),
        json_flag_or(&g, "custom_section_enabled", false), json_text_or(&g, "language", "tr"),
        json_flag_or(&g, "kds_enabled", true), json_flag_or(&g, "cash_register_enabled", true),
        json_flag_or(&g, "okc_simulator_enabled", false), json_text_or(&g, "wifi_ssid", ""),
        json_text_or(&g, "wifi_password", ""), json_text_or(&g, "google_review_url", ""),
        json_flag_or(&g, "happy_hour_enabled", false),
        json_text_or(&g, "happy_hour_start", "14:00"), json_text_or(&g, "happy_hour_end", "17:00"),
        std::clamp<std::int64_t>(json_int64_or(&g, "happy_hour_percent", 20), 1, 90),
        json_text_or(&g, "happy_hour_category", ""));
}

void apply_payments(Connection& c, const json& list) {
    c.execute("DELETE FROM payment_methods");
    for (const json& e : list) {
        const std::string* name = element_name(e);
        if (!name) continue;
        // The first element of a repeated name wins (the name is unique).
        c.execute("INSERT OR IGNORE INTO payment_methods (name, active) VALUES (?1, ?2)", *name,
                  json_flag_or(&e, "active", true));
    }
}

void apply_tables(Connection& c, const json& list) {
    std::set<std::string> named;
    for (const json& e : list) {
        const std::string* name = element_name(e);
        if (!name) continue;
        named.insert(*name);
        const std::string zone = json_text_or(&e, "zone", "Main Hall");
        const bool is_custom = json_flag_or(&e, "is_custom", false);
        if (auto id = lookup_id(c, "SELECT id FROM tables_rooms WHERE name = ?1 LIMIT 1", *name)) {
            c.execute("UPDATE tables_rooms SET zone = ?1, is_custom = ?2 WHERE id = ?3", zone,
                      is_custom, *id);
        } else {
            c.execute("INSERT INTO tables_rooms (name, zone, is_custom) VALUES (?1, ?2, ?3)",
                      *name, zone, is_custom);
        }
    }
    if (named.empty()) return;
    // Tables the cloud no longer lists go, unless an order still points at them: the open
    // ones by the statement, every other through the orders' foreign key.
    std::vector<std::pair<std::int64_t, std::string>> rows;
    ignoring_failure(c, [&] {
        Statement st = c.prepare("SELECT id, name FROM tables_rooms");
        while (st.step()) {
            try {
                rows.emplace_back(st.int64(0), st.text(1));
            } catch (const DbError&) {
                // An unreadable row stays where it is.
            }
        }
    });
    for (const auto& [id, name] : rows) {
        if (named.count(name)) continue;
        ignoring_failure(c, [&] {
            c.execute("DELETE FROM tables_rooms WHERE id = ?1 AND NOT EXISTS "
                      "(SELECT 1 FROM orders WHERE table_id = ?1 AND status = 'open')",
                      id);
        });
    }
}

void apply_staff(Connection& c, const json& list) {
    c.execute("UPDATE staff_members SET active = 0");
    for (const json& e : list) {
        const std::string* name = element_name(e);
        if (!name) continue;
        const std::string role = json_text_or(&e, "role", "Waiter");
        const std::string pin = json_text_or(&e, "pin", "");
        const bool pos = json_flag_or(&e, "can_pos", true);
        const bool online = json_flag_or(&e, "can_online", true);
        const bool kds = json_flag_or(&e, "can_kds", true);
        const bool reports = json_flag_or(&e, "can_reports", false);
        const bool settings = json_flag_or(&e, "can_settings", false);
        if (auto id = lookup_id(c, "SELECT id FROM staff_members WHERE name = ?1 LIMIT 1", *name)) {
            c.execute("UPDATE staff_members SET role = ?1, pin = ?2, can_pos = ?3, "
                      "can_online = ?4, can_kds = ?5, can_reports = ?6, can_settings = ?7, "
                      "active = 1 WHERE id = ?8",
                      role, pin, pos, online, kds, reports, settings, *id);
        } else {
            c.execute("INSERT INTO staff_members (name, role, pin, can_pos, can_online, can_kds, "
                      "can_reports, can_settings, active) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1)",
                      *name, role, pin, pos, online, kds, reports, settings);
        }
    }
}

void apply_option_groups(Connection& c, std::int64_t item_id, const std::string& item_name,
                         const json& groups, PassedOver& passed) {
    c.execute("DELETE FROM menu_option_groups WHERE menu_item_id = ?1", item_id);
    static const json kNoMembers = json::object();
    for (const json& g : groups) {
        const json& o = g.is_object() ? g : kNoMembers;
        c.execute("INSERT INTO menu_option_groups (menu_item_id, title, is_required, max_select) "
                  "VALUES (?1, ?2, ?3, ?4)",
                  item_id, json_text_or(&o, "title", "Options"),
                  json_flag_or(&o, "is_required", false),
                  std::max<std::int64_t>(json_int64_or(&o, "max_select", 1), 1));
        const std::int64_t group_id = c.last_insert_rowid();
        auto options = o.find("options");
        if (options == o.end() || !options->is_array()) continue;
        for (const json& opt : *options) {
            const std::string* name = element_name(opt);
            if (!name) continue;
            const std::int64_t extra = json_int64_or(&opt, "extra_price_cents", 0);
            if (!amount_in_range(extra)) {
                passed.add("option " + quoted(*name) + " of menu item " + quoted(item_name) +
                           ": " + out_of_range("extra_price_cents", extra));
                continue;
            }
            c.execute("INSERT INTO menu_option_items (group_id, name, extra_price_cents) "
                      "VALUES (?1, ?2, ?3)",
                      group_id, *name, std::max<std::int64_t>(extra, 0));
        }
    }
}

// The wire's "active" is the item's availability; every item the configuration names is on
// the menu. Carrying it into `active` instead would take an item that one installation only
// switched off for sale off the menu of every other one.
//
// An element whose price or stock lies beyond the local bounds is passed over, and the item of
// that name stays as this database holds it (on the menu when it was): the huge value is never
// stored, and the item is not taken off sale for the cloud's fault.
void apply_menu(Connection& c, const json& list, PassedOver& passed) {
    std::vector<bool> skip(list.size(), false);
    std::vector<std::int64_t> kept;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string* name = element_name(list[i]);
        if (!name) continue;
        auto fault = menu_element_fault(list[i]);
        if (!fault) continue;
        skip[i] = true;
        passed.add("menu item " + quoted(*name) + ": " + *fault);
        Statement st = c.prepare("SELECT id FROM menu_items WHERE name = ?1 AND active = 1");
        st.bind_all(*name);
        while (st.step()) kept.push_back(st.int64(0));
    }
    c.execute("UPDATE menu_items SET active = 0");
    for (std::int64_t id : kept) c.execute("UPDATE menu_items SET active = 1 WHERE id = ?1", id);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (skip[i]) continue;
        const json& e = list[i];
        const std::string* name = element_name(e);
        if (!name) continue;
        const std::string category = json_text_or(&e, "category", "General");
        const std::int64_t price = std::max<std::int64_t>(json_int64_or(&e, "price_cents", 0), 0);
        const std::string station = json_text_or(&e, "station", "Kitchen");
        std::int64_t stock = json_int64_or(&e, "stock_qty", -1);
        if (stock < 0) stock = -1;  // every negative count means "not tracked"
        const bool available = json_flag_or(&e, "active", true);

        ignoring_failure(c, [&] {
            c.execute("INSERT OR IGNORE INTO kitchen_stations (name) VALUES (?1)", station);
        });
        std::int64_t item_id = 0;
        if (auto id = lookup_id(c, "SELECT id FROM menu_items WHERE name = ?1 LIMIT 1", *name)) {
            item_id = *id;
            c.execute("UPDATE menu_items SET category = ?1, price_cents = ?2, station = ?3, "
                      "stock_qty = ?4, is_available = ?5, active = 1 WHERE id = ?6",
                      category, price, station, stock, available, item_id);
        } else {
            c.execute("INSERT INTO menu_items (name, category, price_cents, station, stock_qty, "
                      "is_available, active) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1)",
                      *name, category, price, station, stock, available);
            item_id = c.last_insert_rowid();
        }
        // Without a list of groups the item keeps the groups it has.
        auto groups = e.find("option_groups");
        if (groups != e.end() && groups->is_array())
            apply_option_groups(c, item_id, *name, *groups, passed);
    }
}

// An amount beyond the local bound is passed over: that setting keeps its stored value (NULL
// bound into the COALESCE), the other settings are applied.
void apply_storefront(Connection& c, const json& s, PassedOver& passed) {
    auto amount = [&](const char* member) -> std::optional<std::int64_t> {
        const std::int64_t v = json_int64_or(&s, member, 0);
        if (amount_in_range(v)) return std::max<std::int64_t>(v, 0);
        passed.add(std::string("storefront ") + out_of_range(member, v));
        return std::nullopt;
    };
    const auto min_order = amount("min_order_cents");
    const auto delivery_fee = amount("delivery_fee_cents");
    c.execute("UPDATE pos_settings SET storefront_enabled=?1, storefront_auto_accept=?2, "
              "storefront_eta_min=?3, "
              "storefront_min_order_cents=COALESCE(?4, storefront_min_order_cents), "
              "storefront_delivery_fee_cents=COALESCE(?5, storefront_delivery_fee_cents), "
              "storefront_allow_delivery=?6, storefront_allow_pickup=?7, "
              "storefront_banner_note=?8 WHERE id = 1",
              json_flag_or(&s, "enabled", true), json_flag_or(&s, "auto_accept", true),
              std::max<std::int64_t>(json_int64_or(&s, "eta_minutes", 30), 5),
              min_order, delivery_fee,
              json_flag_or(&s, "allow_delivery", true), json_flag_or(&s, "allow_pickup", true),
              json_text_or(&s, "banner_note", ""));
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

void apply_config_snapshot(const Db& db, std::int64_t version, const json& config) {
    PassedOver passed;
    {
        ConnLock lock = lock_conn(db);
        Connection& c = *lock;
        Transaction tx(c);
        if (config.is_object()) {
            if (const json* g = json_member(&config, "general"); g && g->is_object())
                apply_general(c, *g);
            if (const json* p = json_member(&config, "payments"); p && p->is_array())
                apply_payments(c, *p);
            if (const json* t = json_member(&config, "tables"); t && t->is_array())
                apply_tables(c, *t);
            // An empty staff list changes nothing: it would leave nobody able to sign in.
            if (const json* s = json_member(&config, "staff"); s && s->is_array() && !s->empty())
                apply_staff(c, *s);
            if (const json* m = json_member(&config, "menu"); m && m->is_array())
                apply_menu(c, *m, passed);
            if (const json* s = json_member(&config, "storefront"); s && s->is_object())
                apply_storefront(c, *s, passed);
        }
        c.execute("UPDATE pos_settings SET config_version = ?1 WHERE id = 1", version);
        tx.commit();
        // Emptied while the connection is still held, so no reader can cache the old rows
        // between the commit and this point.
        invalidate_settings_cache(db);
        invalidate_menu_cache(db);
        invalidate_staff_cache(db);
    }
    passed.log(version);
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
