// The menu tab's item forms: add, delete, availability, stock, next station, and the two
// category operations. Menu changes clear the menu cache while the connection lock is still
// held, and push "menu" after it is released.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "db/menu.hpp"
#include "db/money.hpp"
#include "db/reference.hpp"
#include "records/forms.hpp"
#include "routes/settings/frame.hpp"
#include "routes/settings/handlers.hpp"
#include "routes/settings/menu/menu_frame.hpp"
#include "util/strings.hpp"
#include "util/trim.hpp"

namespace korvel::routes::settings {

namespace {

const char* const kMenuTab = "/settings?tab=menu";

std::string item_anchor(std::int64_t item_id) {
    return "/settings?tab=menu#item-" + std::to_string(item_id);
}

// Folds only A to Z, byte by byte: "BAR" equals "bar", but "ÇAY" and "çay" differ because the
// bytes of "Ç" and "ç" are compared as they are.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// The frame of the routes on one item id: path, right, the statements, the push, the 303 to
// the item's row (or the tab). A `work` that returns a refusal text stores and pushes nothing
// and sends the manager back to the item's row with it.
template <class F>
http::Response item_route(http::Request& req, bool to_anchor, F&& work) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto item_id = app::extract_path_i64(req, "item_id");
    if (!item_id) return item_id.failure;
    if (!can_settings(*state, req)) return manager_required();
    db::Db db = accounts::request_db(*state, req);
    // The kind of `work` is settled at compile time. For one returning void the second branch is
    // discarded, which it must be, as a void result cannot initialise the optional there.
    if constexpr (std::is_void_v<decltype(work(db, *item_id))>) {
        work(db, *item_id);
    } else if (std::optional<Reason> refusal = work(db, *item_id)) {
        // Returning here skips the push, and the refusal goes to the item's row whatever
        // `to_anchor` says.
        return back_with_reason(req, item_anchor(*item_id), *refusal);
    }
    sync::spawn_config_push(*state, req, db, "menu");
    return http::Response::see_other(to_anchor ? item_anchor(*item_id) : kMenuTab);
}

}  // namespace

// Steps to the station after the current one and wraps round. With Grill, Bar, Dessert, "bar"
// gives Dessert, and Dessert (index 2) gives (2 + 1) % 3 = 0, Grill. A name not in the list gives
// the first station, and a single station gives itself. With no stations it switches between
// "Kitchen" and "Bar", matching "Kitchen" by exact case.
std::string next_station(const std::vector<db::KitchenStation>& stations, std::string_view current) {
    if (stations.empty()) return current == "Kitchen" ? "Bar" : "Kitchen";
    for (std::size_t i = 0; i < stations.size(); ++i) {
        if (ascii_iequal(stations[i].name, current)) return stations[(i + 1) % stations.size()].name;
    }
    return stations.front().name;
}

http::Response menu_add(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = settings_form<records::MenuItemForm>(req, kMenuTab);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();

    if (auto why = name_refusal(form->name, {"Ürün adı", "The item name"}))
        return back_with_reason(req, kMenuTab, *why);
    // name_refusal also objects to a blank category, but here only an overlong one is refused; a
    // blank one goes on to insert_menu_item.
    if (auto why = name_refusal(form->category, {"Kategori adı", "The category name"});
        why && !util::trim(form->category).empty())
        return back_with_reason(req, kMenuTab, *why);
    // A price that is no real amount (inf, NaN, beyond 10^15 cents) is refused like a zero or
    // negative one, in words.
    const auto entered = db::entered_cents(form->price);
    const std::int64_t price_cents = entered.value_or(0);
    if (!entered || price_cents <= 0) {
        // The quoted price is the parsed number printed back, so "12.50" would read 12.5.
        const std::string typed = fmt::format("{}", form->price);
        if (!entered)
            return back_with_reason(
                req, kMenuTab, fmt::format("Fiyat geçerli bir tutar değil; “{}” kaydedilmedi.", typed),
                fmt::format("The price is not a valid amount; “{}” was not saved.", typed));
        return back_with_reason(
            req, kMenuTab, fmt::format("Fiyat sıfırdan büyük olmalı; “{}” kaydedilmedi.", typed),
            fmt::format("The price must be more than zero; “{}” was not saved.", typed));
    }
    db::Db db = accounts::request_db(*state, req);
    std::string image_path;
    // A refused or unwritable picture does not stop the form: the path becomes empty and the item
    // is added without one.
    if (form->image_data) image_path = save_menu_image(state->data_dir, *form->image_data).value_or("");
    quietly([&] {
        db::insert_menu_item(db, form->name, form->category, price_cents,
                             form->station ? form->station : std::optional<std::string>("Kitchen"),
                             image_path);
    });
    sync::spawn_config_push(*state, req, db, "menu");
    return http::Response::see_other(kMenuTab);
}

http::Response menu_delete(http::Request& req) {
    // The row stays in the table with active = 0, and the category statements below pass over it.
    // The redirect goes to the tab, not to the item's row.
    return item_route(req, false, [](const db::Db& db, std::int64_t id) {
        menu_statements(db, [&](db::Connection& c) {
            c.execute("UPDATE menu_items SET active = 0 WHERE id = ?1", id);
        });
    });
}

http::Response menu_toggle(http::Request& req) {
    return item_route(req, true, [](const db::Db& db, std::int64_t id) {
        menu_statements(db, [&](db::Connection& c) {
            c.execute("UPDATE menu_items SET is_available = CASE WHEN is_available = 1 THEN 0 "
                      "ELSE 1 END WHERE id = ?1",
                      id);
        });
    });
}

http::Response menu_set_stock(http::Request& req) {
    // The form is read before item_route runs, so an unreadable quantity is answered ahead of the
    // item id and rights checks.
    auto form = settings_form<records::StockForm>(req, kMenuTab);
    if (!form) return form.failure;
    const std::int64_t qty = form->stock_qty;
    return item_route(req, true, [qty](const db::Db& db, std::int64_t id) -> std::optional<Reason> {
        if (qty > db::kMaxStockQty)
            return Reason{
                fmt::format("Stok en fazla {} porsiyon olabilir; girilen {} kaydedilmedi.", db::kMaxStockQty, qty),
                fmt::format("The stock can be at most {} portions; {} was not saved.", db::kMaxStockQty, qty)};
        // Quantity and availability change together: 0 stores 0 and takes the item off, 25 stores
        // 25 and puts it on, and any negative number, say -7, is stored as -1 and puts it on.
        menu_statements(db, [&](db::Connection& c) {
            if (qty == 0)
                c.execute("UPDATE menu_items SET stock_qty = 0, is_available = 0 WHERE id = ?1", id);
            else
                c.execute("UPDATE menu_items SET stock_qty = ?1, is_available = 1 WHERE id = ?2",
                          qty > 0 ? qty : std::int64_t{-1}, id);
        });
        return std::nullopt;
    });
}

http::Response menu_toggle_station(http::Request& req) {
    return item_route(req, true, [](const db::Db& db, std::int64_t id) {
        std::vector<db::KitchenStation> stations;
        // If this read fails the list stays empty, and next_station falls back to switching
        // between "Kitchen" and "Bar".
        quietly([&] { stations = db::list_kitchen_stations(db); });
        menu_statements(db, [&](db::Connection& c) {
            std::string current = "Kitchen";
            // A failed read or an unknown id keeps "Kitchen" as the current station. Without this
            // inner guard a database error would leave the lambda before the UPDATE. The statement
            // `st` goes out of scope before that UPDATE runs.
            quietly([&] {
                auto st = c.prepare("SELECT station FROM menu_items WHERE id = ?1");
                st.bind_all(id);
                if (st.step()) current = st.text(0);
            });
            c.execute("UPDATE menu_items SET station = ?1 WHERE id = ?2", next_station(stations, current),
                      id);
        });
    });
}

namespace {

// The frame of the two category forms: a blank category only redirects.
template <class F>
http::Response category_route(http::Request& req, F&& work) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<records::CategoryForm>(req);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();
    // Past this point a blank text would match every active item whose category is blank, since
    // the statements compare trimmed values.
    if (util::trim(form->category).empty()) return http::Response::see_other(kMenuTab);
    db::Db db = accounts::request_db(*state, req);
    menu_statements(db, [&](db::Connection& c) { work(c, form->category); });
    sync::spawn_config_push(*state, req, db, "menu");
    return http::Response::see_other(kMenuTab);
}

}  // namespace

http::Response menu_category_delete(http::Request& req) {
    return category_route(req, [](db::Connection& c, const std::string& category) {
        // Both sides are trimmed and lowered, so "drinks" also reaches items filed under " Drinks
        // ". SQLite's built-in LOWER changes ASCII letters only, so "ÇAY" does not reach "çay".
        c.execute("UPDATE menu_items SET active = 0 WHERE active = 1 AND "
                  "LOWER(TRIM(category)) = LOWER(TRIM(?1))",
                  category);
    });
}

http::Response menu_category_toggle(http::Request& req) {
    // All available only when none is; otherwise all off.
    return category_route(req, [](db::Connection& c, const std::string& category) {
        // With three active items of which one is available, the count is 1 and all three go off;
        // the next press counts 0 and turns all three on, so the earlier mix is not restored.
        const std::int64_t available = c.query_int64(
            "SELECT COUNT(*) FROM menu_items WHERE active = 1 AND is_available = 1 AND "
            "LOWER(TRIM(category)) = LOWER(TRIM(?1))",
            category);
        c.execute("UPDATE menu_items SET is_available = ?1 WHERE active = 1 AND "
                  "LOWER(TRIM(category)) = LOWER(TRIM(?2))",
                  available == 0 ? 1 : 0, category);
    });
}

// Reads nothing from the request and checks no right; it only sends the browser to the settings
// page.
http::Response menu_redirect(http::Request&) { return http::Response::see_other("/settings"); }

}  // namespace korvel::routes::settings
