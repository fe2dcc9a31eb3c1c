/*
 * Builds the menu from three tables, keeps it as a shared snapshot in the Db's menu cache, and
 * writes new items and stock changes. A read asks the cache first; on a miss it takes the
 * connection lock, joins options to groups and groups to items, sorts for the venue's language and
 * stores the result. Both writers work on a locked connection and empty the cache after their
 * statement, so the next load reads the tables again. The snapshot is shared between callers and
 * must stay unchanged once it is cached.
 */
#include "db/menu.hpp"

#include "db/config_marks.hpp"

#include <algorithm>
#include <numeric>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "db/cached.hpp"
#include "db/money.hpp"
#include "util/collation.hpp"
#include "util/turkish_text.hpp"
#include "util/text.hpp"

namespace korvel::db {
namespace {

// The id order matters: rows are appended to their group as they come, which gives each group its
// options by ascending id.
constexpr const char* kOptionItemsSql =
    "SELECT id, group_id, name, extra_price_cents FROM menu_option_items ORDER BY id ASC";
constexpr const char* kOptionGroupsSql =
    "SELECT id, menu_item_id, title, is_required, max_select FROM menu_option_groups "
    "ORDER BY id ASC";
// An item without a stock figure reads as -1, the mark for untracked stock that adjust_stock tests
// too. The id at the end fixes the order of items with the same category and name.
constexpr const char* kMenuItemsSql =
    "SELECT id, name, category, price_cents, is_available, station, COALESCE(stock_qty, -1), "
    "COALESCE(image_path, '') FROM menu_items WHERE active = 1 ORDER BY category ASC, name ASC, id ASC";

// The venue's language setting, "tr" unless it says "en"; a settings row that cannot be read
// counts as Turkish, the language a new venue starts with.
bool venue_is_turkish(Connection& conn) {
    try {
        Statement st = conn.prepare_cached("SELECT language FROM pos_settings WHERE id = 1");
        return !st.step() || st.text(0) != "en";
    } catch (const DbError&) {
        return true;
    }
}

// Works from the leaves up: options are collected by group id, groups by item id, and each parent
// then takes its children out of the map. Options or groups whose parent is not among the rows
// read stay behind in the maps and are dropped. The caller must hold the connection lock.
std::vector<MenuItem> read_menu(Connection& conn) {
    std::unordered_map<std::int64_t, std::vector<MenuOptionItem>> options;
    {
        Statement st = conn.prepare_cached(kOptionItemsSql);
        while (st.step()) {
            MenuOptionItem o;
            o.id = st.int64(0);
            o.group_id = st.int64(1);
            o.name = st.text(2);
            o.extra_price_cents = st.int64(3);
            o.extra_price_display = format_cents(o.extra_price_cents);
            options[o.group_id].push_back(std::move(o));
        }
    }
    std::unordered_map<std::int64_t, std::vector<MenuOptionGroup>> groups;
    {
        Statement st = conn.prepare_cached(kOptionGroupsSql);
        while (st.step()) {
            MenuOptionGroup g;
            g.id = st.int64(0);
            g.menu_item_id = st.int64(1);
            g.title = st.text(2);
            g.is_required = st.flag(3);
            g.max_select = st.int64(4);
            // Moving the list out avoids copying every option; a group without options keeps an
            // empty list.
            if (auto it = options.find(g.id); it != options.end()) {
                g.items = std::move(it->second);
                options.erase(it);
            }
            groups[g.menu_item_id].push_back(std::move(g));
        }
    }
    std::vector<MenuItem> items;
    Statement st = conn.prepare_cached(kMenuItemsSql);
    while (st.step()) {
        MenuItem m;
        m.id = st.int64(0);
        m.name = st.text(1);
        m.category = st.text(2);
        m.price_cents = st.int64(3);
        m.price_display = format_cents(m.price_cents);
        m.is_available = st.flag(4);
        try {
            m.station = st.optional_text(5).value_or("Kitchen");
        } catch (const DbError&) {
            m.station = "Kitchen";  // a station of another type still routes to the kitchen
        }
        m.stock_qty = st.int64(6);
        m.image_path = st.text(7);
        if (auto it = groups.find(m.id); it != groups.end()) {
            m.option_groups = std::move(it->second);
            groups.erase(it);
        }
        // This and the JSON are derived from option_groups, so both must come after the groups
        // have been moved in.
        m.has_options = !m.option_groups.empty();
        m.options_json = option_groups_json(m.option_groups);
        items.push_back(std::move(m));
    }
    // The rows come in byte order; a Turkish venue reads its menu in its own alphabet.
    // A category typed in another case ("içecekler" beside "İçecekler") is the same category:
    // its items sort in among the others, by name.
    if (venue_is_turkish(conn)) {
        // Folded categories are computed once per item rather than in every comparison. They are
        // looked up by position, so the sort below reorders indices and leaves items and keys
        // aligned.
        std::vector<std::string> keys;
        keys.reserve(items.size());
        for (const MenuItem& m : items) keys.push_back(util::turkish_fold(m.category));
        std::vector<std::size_t> order(items.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Stability keeps the SQL order where category and name compare equal, so identical names
        // within one category stay by ascending id.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            if (int c = util::turkish_compare(keys[x], keys[y])) return c < 0;
            return util::turkish_less(items[x].name, items[y].name);
        });
        std::vector<MenuItem> sorted;
        sorted.reserve(items.size());
        // Each index occurs once in order, so no item is moved from twice.
        for (std::size_t k : order) sorted.push_back(std::move(items[k]));
        items = std::move(sorted);
    }
    return items;
}

}  // namespace

// Any language other than exactly "en", an empty one included, gets Turkish order, matching the
// default of venue_is_turkish.
bool menu_name_less(std::string_view a, std::string_view b, std::string_view language) {
    return language == "en" ? a < b : util::turkish_less(a, b);
}

// The ordered JSON type keeps keys in the order they are written here; the plain nlohmann type
// would sort them by name.
std::string option_groups_json(const std::vector<MenuOptionGroup>& groups) {
    if (groups.empty()) return "[]";
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& g : groups) {
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        for (const auto& o : g.items) {
            items.push_back({{"id", o.id},
                             {"group_id", o.group_id},
                             {"name", o.name},
                             {"extra_price_cents", o.extra_price_cents},
                             {"extra_price_display", o.extra_price_display}});
        }
        arr.push_back({{"id", g.id},
                       {"menu_item_id", g.menu_item_id},
                       {"title", g.title},
                       {"is_required", g.is_required},
                       {"max_select", g.max_select},
                       {"items", std::move(items)}});
    }
    // Non-ASCII stays UTF-8 as it is; bytes that are not UTF-8 are replaced rather than thrown.
    return arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A cache hit returns before the connection lock is requested, so it does not wait for database
// work. If read_menu throws, the cache has not been touched and the next call tries again.
std::shared_ptr<const MenuSnapshot> load_menu_snapshot(const Db& db) {
    if (auto cached = cache_get_shared<MenuSnapshot>(*db.menu_cache)) return cached;
    ConnLock conn = lock_conn(db);
    auto snapshot = std::make_shared<MenuSnapshot>();
    snapshot->items = read_menu(*conn);
    std::shared_ptr<const MenuSnapshot> shared = std::move(snapshot);
    // Filled while the connection is still held, so no write can empty the cache in between.
    cache_put_shared(*db.menu_cache, shared);
    return shared;
}

// The temporary snapshot pointer lives until the copy is finished, so the items stay valid even if
// the cache is emptied meanwhile.
std::vector<MenuItem> load_menu(const Db& db) { return load_menu_snapshot(db)->items; }

std::int64_t insert_menu_item(const Db& db, std::string_view name, std::string_view category,
                              std::int64_t price_cents, const std::optional<std::string>& station,
                              std::string_view image_path) {
    ConnLock conn = lock_conn(db);
    // A missing station and one of blanks both end up empty here, so one test covers both.
    std::string st = station ? util::trimmed(*station) : std::string();
    if (st.empty()) st = "Kitchen";
    conn->execute(
        "INSERT INTO menu_items (name, category, price_cents, station, image_path) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        util::trimmed(name), util::trimmed(category), price_cents, st, util::trimmed(image_path));
    // Read under the same lock as the insert, since another insert on this connection would change
    // the value.
    std::int64_t id = conn->last_insert_rowid();
    // The lock is still held here, so a concurrent load either finished before the insert or reads
    // the tables after it.
    invalidate_menu_cache(db);
    return id;
}

// The clamped result, not the requested delta, decides what is stored and returned. With stock 3
// and delta -5, the sum -2 becomes 0, the item turns unavailable and -3 is returned; a later
// return of 2 stores 2 and makes it available again.
std::int64_t adjust_stock(const Db& db, Connection& conn, std::int64_t menu_item_id,
                          std::int64_t delta) {
    if (delta == 0) return 0;
    Statement st = conn.prepare_cached("SELECT COALESCE(stock_qty, -1) FROM menu_items WHERE id = ?1");
    st.bind_all(menu_item_id);
    if (!st.step()) return 0;
    std::int64_t stock = st.int64(0);
    // Untracked stock must leave before the arithmetic, or -1 would be counted as a quantity.
    if (stock < 0) return 0;
    std::int64_t next = saturating_add(stock, delta);
    if (next < 0) next = 0;
    // A sale's count is no change of the menu's settings: it is not pushed to the cloud.
    const ConfigMarksPaused sale;
    execute_cached(conn, "UPDATE menu_items SET stock_qty = ?1, is_available = ?2 WHERE id = ?3",
                   next, next > 0, menu_item_id);
    invalidate_menu_cache(db);
    // A caller that has to undo a take can give back this amount instead of the one it asked for.
    return next - stock;
}

}  // namespace korvel::db
