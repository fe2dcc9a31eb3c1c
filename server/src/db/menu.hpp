#pragma once
// The menu: active menu items with their option groups, served from the Db's menu cache, plus
// the two writes that change it here (a new item, stock movements of order lines).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

namespace korvel::db {

struct MenuOptionItem {
    std::int64_t id = 0;
    std::int64_t group_id = 0;
    std::string name;
    std::int64_t extra_price_cents = 0;
    std::string extra_price_display;
    bool operator==(const MenuOptionItem&) const = default;
};

struct MenuOptionGroup {
    std::int64_t id = 0;
    std::int64_t menu_item_id = 0;
    std::string title;
    bool is_required = false;
    std::int64_t max_select = 1;
    std::vector<MenuOptionItem> items;  // by option id ascending
    bool operator==(const MenuOptionGroup&) const = default;
};

struct MenuItem {
    std::int64_t id = 0;
    std::string name;
    std::string category;
    std::int64_t price_cents = 0;
    std::string price_display;
    bool is_available = true;
    std::string station;          // "Kitchen" when the column holds no text
    std::int64_t stock_qty = -1;  // negative: stock not tracked
    std::string image_path;
    std::vector<MenuOptionGroup> option_groups;  // by group id ascending
    std::string options_json;                    // option_groups as compact JSON, "[]" when none
    bool has_options = false;
    bool operator==(const MenuItem&) const = default;
};

// The largest tracked stock an item may hold (portions), whether set on the settings page or
// received with the cloud's menu.
inline constexpr std::int64_t kMaxStockQty = 1'000'000;

// The option groups as the pages' option dialog reads them: a compact JSON array, keys in
// record order.
std::string option_groups_json(const std::vector<MenuOptionGroup>& groups);

// The order of menu names (categories, item names) for a venue of `language`: Turkish
// alphabetical order (util::turkish_compare) unless the venue is English ("en"), byte order there.
bool menu_name_less(std::string_view a, std::string_view b, std::string_view language);

// Every active menu item, ordered by category, then name, in the venue's name order
// (menu_name_less with the venue's language setting; equal names by id). Served from the menu
// cache when it is filled; otherwise takes the connection lock, reads the three menu tables and
// fills the cache before releasing the lock. Throws DbError; a failed load caches nothing.
std::vector<MenuItem> load_menu(const Db& db);

// Adds `category` to `categories` unless it is already the last one: fed the items of
// load_menu in their order, it lists every category once, in the menu's order.
inline void add_menu_category(std::vector<std::string>& categories, const std::string& category) {
    if (categories.empty() || categories.back() != category) categories.push_back(category);
}

// One filling of the menu cache: the items, and what pages built from exactly these items (the
// rendered menu region of a big menu costs more than the rest of its page). The views live as
// long as the snapshot, so emptying the menu cache drops them too.
struct MenuSnapshot {
    std::vector<MenuItem> items;

    // The view of `kind` built from these items for `variant` (what else the view depends on,
    // such as the currency symbol): built once with `build()` and shared afterwards; a new
    // variant replaces the kind's old one. Threads asking at the same time wait for one build.
    template <class T, class Build>
    std::shared_ptr<const T> view(const std::string& kind, const std::string& variant,
                                  Build&& build) const {
        std::lock_guard lk(views_mutex_);
        View& v = views_[kind];
        if (!v.value || v.variant != variant) {
            v.value = std::make_shared<const T>(build());
            v.variant = variant;
        }
        return std::static_pointer_cast<const T>(v.value);
    }

private:
    struct View {
        std::string variant;
        std::shared_ptr<const void> value;
    };
    mutable std::mutex views_mutex_;
    mutable std::map<std::string, View> views_;
};

// load_menu without the copy: the cached snapshot itself, shared and read-only. Same locking
// and errors as load_menu.
std::shared_ptr<const MenuSnapshot> load_menu_snapshot(const Db& db);

// Adds an active, available, untracked menu item (name, category and image path trimmed; a
// blank or missing station becomes "Kitchen") and empties the menu cache. Takes the connection
// lock. Returns the new id; throws DbError.
std::int64_t insert_menu_item(const Db& db, std::string_view name, std::string_view category,
                              std::int64_t price_cents, const std::optional<std::string>& station,
                              std::string_view image_path);

// Moves tracked stock by delta (negative takes, positive returns), clamping at 0 and setting
// availability to whether stock remains; untracked items and unknown ids are left alone. Runs
// on the caller's already locked connection; empties db's menu cache after a change. Returns
// the change actually made: a take from a stock of 3 by 5 gives -3, an untracked item 0.
std::int64_t adjust_stock(const Db& db, Connection& conn, std::int64_t menu_item_id,
                          std::int64_t delta);

}  // namespace korvel::db
