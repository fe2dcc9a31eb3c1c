#include "sync/storefront_pull.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <map>
#include <mutex>

#include <boost/asio/post.hpp>

#include "accounts/registry.hpp"
#include "db/cloud_events.hpp"
#include "db/floor.hpp"
#include "db/kitchen.hpp"
#include "db/menu.hpp"
#include "db/money.hpp"
#include "db/online_orders.hpp"
#include "db/orders.hpp"
#include "db/printer_settings.hpp"
#include "db/settings.hpp"
#include "db/storefront.hpp"
#include "printer/tickets.hpp"
#include "records/json_read.hpp"
#include "records/json_write.hpp"
#include "sync/cloud_runtime.hpp"
#include "sync/lan_kds_push.hpp"
#include "util/log.hpp"
#include "util/strings.hpp"
#include "util/time.hpp"
#include "util/trim.hpp"

namespace korvel::sync {

namespace {

using nlohmann::json;
using records::json_int64;
using records::json_member;
using records::json_int64_or;
using records::json_text_or;

void announce(const app::EventSender& events, const json& message) {
    if (events) events->send(records::dump_compact(message));
}

// The local table's name; nothing for an id below 1, an unknown table or a failed lookup.
std::optional<std::string> local_table_name(const db::Db& db, std::int64_t table_id) {
    if (table_id < 1) return std::nullopt;
    try {
        return db::table_name_by_id(db, table_id);
    } catch (const db::DbError&) {
        return std::nullopt;
    }
}

bool blank(const std::string& s) { return util::trim(s).empty(); }

// Why an item of a QR table order that names no menu item of the venue is not on the order.
constexpr const char* kNotOnTheMenu = "This item is not on the menu";

// The menu item an item of a QR table order names: by id when the entry gives one, else the
// first whose name matches ignoring ASCII letter case.
const db::MenuItem* find_menu_item(const std::vector<db::MenuItem>& menu,
                                   const StorefrontEntry::Item& item) {
    for (const auto& m : menu) {
        if (item.menu_item_id ? m.id == *item.menu_item_id : util::iequals_ascii(m.name, item.name))
            return &m;
    }
    return nullptr;
}

// Entries refused as out of range, by business database: acknowledged once with one warning,
// and passed over without a word or a place among the pull's entries when a cloud that lost
// (or ignores) the acknowledgement offers them again. Bounded: the oldest are forgotten first.
constexpr std::size_t kSetAsideKept = 1000;

struct SetAside {
    struct Ids {
        std::weak_ptr<db::ConnSlot> owner;  // a database closed since leaves its ids behind
        std::deque<std::int64_t> ids;
    };
    std::mutex mu;
    std::map<const void*, Ids> by_db;
};

SetAside& set_aside() {
    static auto* s = new SetAside;  // never destroyed, like the pull registry below
    return *s;
}

bool is_set_aside(const db::Db& db, std::int64_t id) {
    SetAside& s = set_aside();
    std::lock_guard<std::mutex> l(s.mu);
    auto it = s.by_db.find(db.conn.get());
    if (it == s.by_db.end() || it->second.owner.expired()) return false;
    const auto& ids = it->second.ids;
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void put_aside(const db::Db& db, std::int64_t id) {
    SetAside& s = set_aside();
    std::lock_guard<std::mutex> l(s.mu);
    std::erase_if(s.by_db, [](const auto& kv) { return kv.second.owner.expired(); });
    auto& entry = s.by_db[db.conn.get()];
    entry.owner = db.conn;
    entry.ids.push_back(id);
    if (entry.ids.size() > kSetAsideKept) entry.ids.pop_front();
}

// The id of an entry already refused here; nothing for any other entry.
bool refused_before(const db::Db& db, const json& v) {
    if (!v.is_object()) return false;
    const std::int64_t id = json_int64_or(&v, "id", 0);
    return id > 0 && is_set_aside(db, id);
}

class Pull {
public:
    Pull(const CloudHttpClient& client, const std::string& base, const std::string& slug,
         const std::string& token, const db::Db& db, const app::EventSender& events)
        : client_(client), base_(base), slug_(slug), token_(token), db_(db), events_(events) {
        set_sync_token_header(headers_, token_);
        url_ = base_ + "/v1/venues/" + accounts::slug_url_segment(slug_) + "/storefront/orders";
    }

    struct Outcome {
        bool answered = false;   // the cloud answered with a list
        bool cut_short = false;  // the deadline left entries for the next pull
    };

    Outcome run() {
        const auto deadline = std::chrono::steady_clock::now() + storefront_pull_deadline();
        CloudResult r = client_.get(url_, headers_);
        if (!r.ok()) return {};
        json body = json::parse(r.answer->body, nullptr, false);
        const json* orders = json_member(&body, "orders");
        if (!orders || !orders->is_array()) return {};

        try {
            currency_ = db::load_settings(db_).currency_symbol;
        } catch (const db::DbError&) {
        }
        // Entries refused before take no place: a hundred of them must not keep a real order
        // out of every pull.
        std::size_t worked = 0;
        const std::size_t n = orders->size();
        for (std::size_t i = 0; i < n && worked < kStorefrontMaxEntries; ++i) {
            const json& entry = (*orders)[i];
            if (refused_before(db_, entry)) continue;
            if (std::chrono::steady_clock::now() >= deadline) {
                util::logger(util::kLogSync)
                    ->warn("Storefront pull of {} stopped at its deadline; {} of {} entries left "
                           "for the next pull",
                           slug_, n - i, n);
                return {true, true};
            }
            handle(entry);
            ++worked;
        }
        return {true, false};
    }

private:
    void acknowledge(std::int64_t id) {
        // The outcome does not matter: an order that comes again is caught by its external id.
        client_.post_empty(url_ + "/" + std::to_string(id) + "/ack", headers_);
    }

    void handle(const json& v) {
        if (!v.is_object()) return;
        StorefrontEntry e = read_storefront_entry(v);
        if (e.id < 1) return;
        if (e.order_type == "qr_action") return table_request(e);
        if (e.order_type == "kds_ready") return kitchen_ready(e);
        order(e);
    }

    void table_request(const StorefrontEntry& e) {
        const std::int64_t table_id = e.table_id.value_or(0);
        std::string name = e.table_name;
        if (blank(name)) {
            auto local = local_table_name(db_, table_id);
            name = local ? *local : "Masa " + std::to_string(table_id);
        }
        announce(events_, {{"type", "qr_action"},
                           {"action", e.notes},
                           {"table_id", table_id},
                           {"table_name", name}});
        acknowledge(e.id);
    }

    void kitchen_ready(const StorefrontEntry& e) {
        if (e.table_id) {
            try {
                db::mark_order_ready(db_, *e.table_id);
            } catch (const db::DbError&) {
            }
            if (events_) events_->send("kitchen_ready");
        }
        acknowledge(e.id);
    }

    void order(const StorefrontEntry& e) {
        if (auto fault = storefront_entry_fault(e)) {
            // Refused once, with one warning, and acknowledged: left in the cloud it would come
            // back at the head of every pull and keep the real orders behind it out.
            util::logger(util::kLogSync)
                ->warn("Storefront entry {} of {} refused and acknowledged: {}", e.id, slug_,
                       *fault);
            put_aside(db_, e.id);
            // A guest ordered and the cloud forgets the entry once it is acknowledged: staff
            // are told, with the reason, so that they can call the guest back. Entries refused
            // before are passed over before they get here, so this is said once.
            announce(events_, {{"type", "online_order_refused"},
                               {"customer_name", util::trimmed(e.customer_name)},
                               {"customer_phone", util::trimmed(e.customer_phone)},
                               {"entry_id", e.id},
                               {"reason", *fault},
                               {"summary", storefront_summary(e)}});
            return acknowledge(e.id);
        }
        db::StorefrontOrderRow row;
        row.order_type = util::iequals_ascii(e.order_type, "pickup") ? "Pickup" : "Delivery";
        row.customer_name = util::trimmed(e.customer_name);
        row.customer_phone = util::trimmed(e.customer_phone);
        row.delivery_address = util::trimmed(e.delivery_address);
        const std::string notes = util::trimmed(e.notes);
        row.note = notes.empty() ? "[Korvel Storefront]" : "[Korvel Storefront] " + notes;
        row.status = e.status == "preparing" ? "preparing" : "new";
        row.total_cents = e.total_cents;
        row.items = storefront_items(e);
        row.external_order_id = std::to_string(e.id);

        std::optional<db::OnlineOrder> stored;
        try {
            stored = db::insert_storefront_order(db_, row, util::now_utc_rfc3339());
        } catch (const db::DbError& err) {
            util::logger(util::kLogSync)
                ->warn("Storefront entry {} of {} not stored: {}", e.id, slug_, err.what());
            return;  // not acknowledged: the cloud offers it again
        }
        if (!stored) return acknowledge(e.id);  // imported before

        const std::string summary = storefront_summary(e);
        const std::string total = currency_ + db::format_cents(e.total_cents);
        if (e.order_type == "qr_table" && e.table_id) {
            if (auto local = local_table_name(db_, *e.table_id)) {
                json refused = table_order(e, *e.table_id);
                json message = {{"type", "qr_order"},
                                {"customer_name", row.customer_name},
                                {"order_id", stored->id},
                                {"summary", summary},
                                {"table_id", *e.table_id},
                                {"table_name", blank(e.table_name) ? *local : e.table_name},
                                {"total_formatted", total}};
                // Staff see what did not reach the table's order, so it is made and billed by hand.
                if (!refused.empty()) message["refused"] = std::move(refused);
                announce(events_, message);
                return acknowledge(e.id);
            }
        }
        printer::print_online_order(db_, *stored, currency_);
        announce(events_, {{"type", "online_order"},
                           {"customer_name", row.customer_name},
                           {"order_id", stored->id},
                           {"order_type", row.order_type},
                           {"summary", summary},
                           {"total_formatted", total}});
        acknowledge(e.id);
    }

    // The items of a QR table order go onto the table's order and the order to the kitchen.
    // Returns the items that could not be put on the order ({"error", "item"} each), each also
    // logged: they stay in the online order only, and staff must add them by hand.
    json table_order(const StorefrontEntry& e, std::int64_t table_id) {
        std::vector<db::MenuItem> menu;
        try {
            menu = db::load_menu(db_);
        } catch (const db::DbError& err) {
            util::logger(util::kLogSync)->warn("Menu of {} not read for a QR order: {}", slug_, err.what());
        }
        std::optional<std::string> note;
        if (!blank(e.notes)) note = e.notes;
        json refused = json::array();
        auto refuse = [&](const StorefrontEntry::Item& item, const std::string& why) {
            const std::string what = std::to_string(item.quantity) + "x " + item.name;
            util::logger(util::kLogSync)
                ->warn("QR order {} of {}: {} not put on table #{}: {}", e.id, slug_, what, table_id, why);
            refused.push_back({{"error", why}, {"item", what}});
        };
        for (const auto& item : e.items) {
            const db::MenuItem* m = find_menu_item(menu, item);
            if (!m) {
                refuse(item, kNotOnTheMenu);
                continue;
            }
            try {
                db::add_order_item(db_, table_id, m->id, item.quantity, {}, note,
                                   std::string("QR Menü"));
            } catch (const db::DbError& err) {
                refuse(item, err.what());
            }
        }
        bool auto_print = true;
        try {
            auto_print = db::load_printer_settings(db_).auto_print_online;
        } catch (const db::DbError&) {
        }
        // An order the kitchen already has gets the QR items as an addition.
        std::vector<db::KitchenTicket> sent;
        try {
            sent = db::send_table_to_kitchen(db_, table_id);
        } catch (const db::DbError& err) {
            util::logger(util::kLogSync)
                ->warn("QR order {} of {} not sent to the kitchen: {}", e.id, slug_, err.what());
        }
        if (sent.empty()) return refused;
        if (auto_print) {
            try {
                for (const db::KitchenTicket& t : sent) printer::print_kitchen_tickets(db_, t);
            } catch (const db::DbError&) {
            }
        }
        // With the business's other kitchen pushes, in the background: a hanging kitchen sync
        // must not hold up the entries behind this one.
        spawn_lan_kds_push(base_, slug_, token_, db_);
        return refused;
    }

    const CloudHttpClient& client_;
    const std::string& base_;
    const std::string& slug_;
    const std::string& token_;
    const db::Db& db_;
    const app::EventSender& events_;
    std::vector<std::string> headers_;
    std::string url_;
    std::string currency_ = "₺";
};

}  // namespace

StorefrontEntry read_storefront_entry(const json& v) {
    StorefrontEntry e;
    const json* o = &v;
    e.id = std::max<std::int64_t>(0, json_int64_or(o, "id", 0));
    e.order_type = json_text_or(o, "order_type", e.order_type);
    e.table_id = json_int64(json_member(o, "table_id"));
    e.table_name = json_text_or(o, "table_name", "");
    e.customer_name = json_text_or(o, "customer_name", e.customer_name);
    e.customer_phone = json_text_or(o, "customer_phone", "");
    e.delivery_address = json_text_or(o, "delivery_address", "");
    e.notes = json_text_or(o, "notes", "");
    e.status = json_text_or(o, "status", e.status);
    e.total_cents = json_int64_or(o, "total_cents", 0);
    const json* items = json_member(o, "items");
    if (items && items->is_array()) {
        e.items_sent = items->size();
        // Past the bound the entry is refused anyway; reading further would be wasted work.
        const std::size_t n = std::min(items->size(), kStorefrontMaxItems + 1);
        for (std::size_t i = 0; i < n; ++i) {
            const json* it = &(*items)[i];
            StorefrontEntry::Item item;
            item.menu_item_id = json_int64(json_member(it, "menu_item_id"));
            item.name = json_text_or(it, "name", item.name);
            item.quantity = std::max<std::int64_t>(1, json_int64_or(it, "quantity", 1));
            item.unit_price_cents = json_int64_or(it, "unit_price_cents", 0);
            item.station = json_text_or(it, "station", item.station);
            e.items.push_back(std::move(item));
        }
    }
    return e;
}

std::optional<std::string> storefront_entry_fault(const StorefrontEntry& e) {
    if (e.items_sent > kStorefrontMaxItems) return "too many items";
    if (e.total_cents < 0 || e.total_cents > db::kCloudMaxCents) return "total out of range";
    for (const auto& it : e.items) {
        if (it.quantity > kStorefrontMaxQuantity) return "quantity out of range";
        if (it.unit_price_cents < 0 || it.unit_price_cents > db::kCloudMaxCents)
            return "unit price out of range";
    }
    return std::nullopt;
}

std::vector<records::OnlineOrderItem> storefront_items(const StorefrontEntry& e) {
    std::vector<records::OnlineOrderItem> out;
    out.reserve(e.items.size());
    for (const auto& it : e.items) {
        records::OnlineOrderItem o;
        o.name = it.name;
        o.station = it.station;
        o.quantity = it.quantity;
        o.unit_price_cents = it.unit_price_cents;
        // Both factors are bounded, so the product fits easily.
        o.line_total = db::format_cents(db::saturating_mul(it.quantity, it.unit_price_cents));
        out.push_back(std::move(o));
    }
    return out;
}

std::string storefront_summary(const StorefrontEntry& e) {
    std::string out;
    for (std::size_t i = 0; i < e.items.size() && i < 3; ++i) {
        if (i) out += ", ";
        out += std::to_string(e.items[i].quantity) + "x " + e.items[i].name;
    }
    return out;
}

namespace {

std::atomic<std::int64_t> g_deadline_ms{kStorefrontPullDeadline.count()};

// The storefront pulls under way, by business database; the flag says that another pull was
// asked for meanwhile.
struct PullsRunning {
    std::mutex mu;
    std::map<const void*, bool> asked_again;
};

PullsRunning& pulls_running() {
    static auto* p = new PullsRunning;  // never destroyed: a pull may still end after exit began
    return *p;
}

// Runs the pull that the caller has claimed for `db`, then the one asked for meanwhile, if any.
bool claimed_pull(const CloudHttpClient& client, const std::string& base, const std::string& slug,
                  const std::string& token, const db::Db& db, const app::EventSender& events) {
    Pull::Outcome out;
    try {
        out = Pull(client, base, slug, token, db, events).run();
    } catch (const std::exception& e) {
        util::logger(util::kLogSync)->error("Storefront pull of {} failed: {}", slug, e.what());
    } catch (...) {
        util::logger(util::kLogSync)->error("Storefront pull of {} failed", slug);
    }
    PullsRunning& running = pulls_running();
    bool again = false;
    {
        std::lock_guard<std::mutex> l(running.mu);
        auto it = running.asked_again.find(db.conn.get());
        // After a pull cut short by its deadline, the next caller pulls: going on at once would
        // only keep a thread on a cloud that does not answer.
        again = it->second && !out.cut_short;
        if (again)
            it->second = false;
        else
            running.asked_again.erase(it);
    }
    if (again) {
        boost::asio::post(storefront_pull_pool(), [client, base, slug, token, db, events] {
            claimed_pull(client, base, slug, token, db, events);
        });
    }
    return out.answered;
}

}  // namespace

std::chrono::milliseconds storefront_pull_deadline() {
    return std::chrono::milliseconds(g_deadline_ms.load());
}

void set_storefront_pull_deadline(std::chrono::milliseconds d) { g_deadline_ms.store(d.count()); }

bool pull_storefront_orders(const CloudHttpClient& client, const std::string& base,
                            const std::string& slug, const std::string& sync_token,
                            const db::Db& db, const app::EventSender& events) {
    // Another installation of the business takes its storefront orders: this one neither
    // fetches nor acknowledges them, so each order is imported once.
    if (!db::takes_storefront_orders(db)) return false;
    {
        PullsRunning& running = pulls_running();
        std::lock_guard<std::mutex> l(running.mu);
        auto [it, claimed] = running.asked_again.try_emplace(db.conn.get(), false);
        if (!claimed) {
            it->second = true;
            return false;
        }
    }
    return claimed_pull(client, base, slug, sync_token, db, events);
}

}  // namespace korvel::sync
