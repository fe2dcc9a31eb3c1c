// The options dialog's forms: option groups, their options, and the ready-made presets.
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "db/money.hpp"
#include "records/forms.hpp"
#include "records/requests.hpp"
#include "routes/settings/frame.hpp"
#include "routes/settings/handlers.hpp"
#include "routes/settings/menu/menu_frame.hpp"
#include "util/trim.hpp"

namespace korvel::routes::settings {

namespace {

using records::MenuItemQuery;

// Item 12 gives "/settings?tab=menu&item=12&open_options=1": the settings handler selects the item
// from "item", while "open_options" is read by the page's scripts.
std::string options_of(std::int64_t menu_item_id) {
    return "/settings?tab=menu&item=" + std::to_string(menu_item_id) + "&open_options=1";
}

// Without an item id the answer falls back to the plain menu tab, with no item chosen and no
// dialog asked for.
std::string back_to(const std::optional<std::int64_t>& menu_item_id) {
    return menu_item_id ? options_of(*menu_item_id) : "/settings?tab=menu";
}

struct PresetOption {
    const char* name;
    std::int64_t extra_price_cents;
};
// One ready-made group with its options. max_select goes into the row as written here, without the
// raise to 1 that option_group_add applies to typed numbers, so a new preset must carry at least 1
// itself.
struct Preset {
    const char* key;
    const char* title;
    bool is_required;
    std::int64_t max_select;
    // An initializer_list only points at its elements. The arrays behind kPresets live as long as
    // that table does; a Preset copied from a temporary one would be left pointing at elements
    // that are gone.
    std::initializer_list<PresetOption> options;
};

const Preset kPresets[] = {
    {"size", "Menü Boyutu Seçimi", true, 1,
     {{"Orta Boy Menü", 0}, {"Büyük Boy Menü", 4500}, {"Süper Boy Menü", 6500}}},
    {"drinks", "İçecek Seçimi", true, 1,
     {{"Kola (33 cl.)", 0},
      {"Şekersiz Kola (33 cl.)", 0},
      {"Portakallı Gazoz (33 cl.)", 0},
      {"Ayran (30 cl.)", 0},
      {"Su (50 cl.)", 0}}},
    {"sauces", "Sos Seçimi", false, 4,
     {{"Ketçap", 0}, {"Mayonez", 0}, {"BBQ Sos", 1000}, {"Ranch Sos", 1000}}},
    {"removed", "Çıkarılacak Malzemeler", false, 5,
     {{"Soğan İstemiyorum", 0},
      {"Domates İstemiyorum", 0},
      {"Turşu İstemiyorum", 0},
      {"Marul İstemiyorum", 0}}},
};

// The settings page's quick buttons post these keys; they name the same presets.
const Preset* find_preset(std::string_view key) {
    // The quick buttons' spellings are turned into preset keys first, so "portion" finds "size".
    // Any other key goes on unchanged, which lets the preset keys themselves work too.
    if (key == "portion") key = "size";
    else if (key == "drink") key = "drinks";
    else if (key == "extras") key = "sauces";
    // The string_view comparison looks at the characters, not the pointers, and is case-sensitive:
    // "Size" matches no preset.
    for (const Preset& p : kPresets)
        if (key == p.key) return &p;
    // Null means an unknown key; the caller must test for it before reading the preset.
    return nullptr;
}

// State, right, work, push "menu", redirect; `work` returns the Location (or nothing when a
// blank text ended the request, which skips the push).
template <class Work>
http::Response option_route(http::Request& req, Work&& work) {
    // The checks come before the database is opened, and work runs only once they have passed. A
    // caller may therefore rely on its lambda never having run when the user lacks the settings
    // right.
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    if (!can_settings(*state, req)) return manager_required();
    db::Db db = accounts::request_db(*state, req);
    // The work lambda's return type is deduced, so each of its return statements must give the
    // same pair type: a std::string location and a bool for the push.
    auto [location, pushed] = work(db);
    // By now work has returned and menu_statements has let go of the connection lock, so the push
    // starts without this request holding it.
    if (pushed) sync::spawn_config_push(*state, req, db, "menu");
    return http::Response::see_other(location);
}

// The two deletes by path id; one that matches no row still counts as done.
http::Response option_delete(http::Request& req, std::string_view param, std::string_view sql) {
    // The path id and the query are both read before option_route, so a malformed one ends the
    // request before any statement runs.
    auto id = app::extract_path_i64(req, param);
    if (!id) return id.failure;
    auto query = app::from_read(records::extract_menu_item_query(req.query));
    if (!query) return query.failure;
    return option_route(req, [&](const db::Db& db) {
        // The given SQL must take the id from the path as its one parameter, ?1. The item id from
        // the query has no part in the delete; it only picks the page to return to.
        menu_statements(db, [&](db::Connection& c) { c.execute(sql, *id); });
        return std::pair{back_to(query->menu_item_id), true};
    });
}

}  // namespace

http::Response option_group_add(http::Request& req) {
    auto form = settings_form<records::OptionGroupForm>(req, "/settings?tab=menu&open_options=1");
    if (!form) return form.failure;
    // Carries a message out of the lambda, which can only return a location and a flag. It is set
    // for a refusal and also for a corrected value that was saved.
    std::optional<Reason> said;
    auto answer = option_route(req, [&](const db::Db& db) {
        const std::string title = util::trimmed(form->title);
        if (auto why = name_refusal(title, {"Seçenek grubu adı", "The option group name"})) {
            said = why;
            return std::pair{options_of(form->menu_item_id), false};
        }
        // A group offers at least one choice; a lower number is stored as 1, and said.
        if (form->max_select < 1)
            said = Reason{fmt::format("En fazla seçim en az 1 olmalı; {} yerine 1 kaydedildi.", form->max_select),
                          fmt::format("The maximum choice must be at least 1; 1 was saved in place of {}.",
                                      form->max_select)};
        // The raise to 1 happens in the bound value, so a typed 0 or -3 is stored as 1 and a typed
        // 4 stays 4. The literal 0 for is_required makes each group added by this form start as
        // optional.
        menu_statements(db, [&](db::Connection& c) {
            c.execute("INSERT INTO menu_option_groups (menu_item_id, title, is_required, max_select) "
                      "VALUES (?1, ?2, 0, ?3)",
                      form->menu_item_id, title, std::max<std::int64_t>(form->max_select, 1));
        });
        return std::pair{options_of(form->menu_item_id), true};
    });
    // A reason exists only if work ran, that is, after the rights check. It then replaces the
    // plain redirect with one to the same address that also carries the text.
    if (said && answer.status == 303) return back_with_reason(req, options_of(form->menu_item_id), *said);
    return answer;
}

http::Response option_group_delete(http::Request& req) {
    // The group's options go with it.
    return option_delete(req, "group_id", "DELETE FROM menu_option_groups WHERE id = ?1");
}

// Adds one option to a group. The group comes from the form, while the menu item comes from the
// query and serves only for the way back, so a missing item id still lets the option be added.
http::Response option_item_add(http::Request& req) {
    auto query = app::from_read(records::extract_menu_item_query(req.query));
    if (!query) return query.failure;
    auto form = settings_form<records::OptionItemForm>(req, back_to(query->menu_item_id));
    if (!form) return form.failure;
    std::optional<Reason> said;
    auto answer = option_route(req, [&](const db::Db& db) {
        const std::string name = util::trimmed(form->name);
        // The name is checked before the price, so when both are bad only the name's reason is
        // shown.
        if (auto why = name_refusal(name, {"Seçenek adı", "The option name"})) {
            said = why;
            return std::pair{back_to(query->menu_item_id), false};
        }
        // An extra that is no real amount (inf, NaN, beyond 10^15 cents) adds nothing; one
        // below zero is stored as 0 (an option never lowers the price), and both are said.
        const auto entered = db::entered_cents(form->extra_price);
        // Formatted from the parsed number, not from the raw text: an entry of 12.50 is quoted
        // back as 12.5.
        const std::string typed = fmt::format("{}", form->extra_price);
        if (!entered) {
            said = Reason{fmt::format("Ek fiyat geçerli bir tutar değil; “{}” kaydedilmedi.", typed),
                          fmt::format("The extra price is not a valid amount; “{}” was not saved.", typed)};
            return std::pair{back_to(query->menu_item_id), false};
        }
        if (*entered < 0)
            said = Reason{fmt::format("Ek fiyat sıfırdan küçük olamaz; {} yerine 0 kaydedildi.", typed),
                          fmt::format("The extra price cannot be below zero; 0 was saved in place of {}.", typed)};
        // An entry of -250 cents becomes 0 here, with the reason set just above; 1000 passes
        // unchanged.
        const std::int64_t cents = std::max<std::int64_t>(*entered, 0);
        menu_statements(db, [&](db::Connection& c) {
            c.execute("INSERT INTO menu_option_items (group_id, name, extra_price_cents) "
                      "VALUES (?1, ?2, ?3)",
                      form->group_id, name, cents);
        });
        return std::pair{back_to(query->menu_item_id), true};
    });
    if (said && answer.status == 303) return back_with_reason(req, back_to(query->menu_item_id), *said);
    return answer;
}

http::Response option_item_delete(http::Request& req) {
    return option_delete(req, "item_id", "DELETE FROM menu_option_items WHERE id = ?1");
}

// Adds a whole preset in one hold of the lock: "size" gives one required group with a maximum of 1
// and three options at 0, 4500 and 6500 cents extra.
http::Response option_quick_add(http::Request& req) {
    auto form = settings_form<records::QuickOptionsForm>(req, "/settings?tab=menu");
    if (!form) return form.failure;
    return option_route(req, [&](const db::Db& db) {
        const Preset* preset = find_preset(form->template_key);
        menu_statements(db, [&](db::Connection& c) {
            // An unknown key inserts nothing, yet the request ends like any other, with the push
            // and the redirect to the item's options.
            if (!preset) return;
            c.execute("INSERT INTO menu_option_groups (menu_item_id, title, is_required, max_select) "
                      "VALUES (?1, ?2, ?3, ?4)",
                      form->menu_item_id, preset->title, preset->is_required, preset->max_select);
            // Must be read before the options are inserted, because each further insert changes
            // the connection's last row id. The held lock keeps other users of the connection from
            // inserting in between.
            const std::int64_t group_id = c.last_insert_rowid();
            for (const PresetOption& o : preset->options)
                c.execute("INSERT INTO menu_option_items (group_id, name, extra_price_cents) "
                          "VALUES (?1, ?2, ?3)",
                          group_id, o.name, o.extra_price_cents);
        });
        return std::pair{options_of(form->menu_item_id), true};
    });
}

}  // namespace korvel::routes::settings
