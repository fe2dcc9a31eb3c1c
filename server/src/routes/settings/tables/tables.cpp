// The tables tab's forms: regular tables, custom buttons, and the delete of a row no order has
// used. Refusals here answer 403 with an empty body.
#include <string>

#include <fmt/format.h>

#include "db/floor.hpp"
#include "records/forms.hpp"
#include "routes/settings/frame.hpp"
#include "routes/settings/handlers.hpp"
#include "util/trim.hpp"

namespace korvel::routes::settings {

namespace {

const char* const kTablesTab = "/settings?tab=tables";

http::Response tables_done(const app::AppState& state, const http::Request& req, const db::Db& db) {
    sync::spawn_config_push(state, req, db, "tables");
    return http::Response::see_other(kTablesTab);
}

}  // namespace

http::Response table_add(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = settings_form<records::TableForm>(req, kTablesTab);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return http::Response::empty(403);
    if (auto why = name_refusal(form->name, {"Masa adı", "The table name"}))
        return back_with_reason(req, kTablesTab, *why);
    if (auto why = name_refusal(form->zone, {"Bölge adı", "The zone name"}))
        return back_with_reason(req, kTablesTab, *why);
    db::Db db = accounts::request_db(*state, req);
    // A table seats at least one; a lower count is stored as 1, and said.
    quietly([&] { db::insert_table(db, form->name, form->zone, form->seats); });
    if (form->seats < 1) {
        sync::spawn_config_push(*state, req, db, "tables");
        return back_with_reason(
            req, kTablesTab,
            fmt::format("Kişi sayısı en az 1 olmalı; {} yerine 1 kaydedildi.", form->seats),
            fmt::format("The seat count must be at least 1; 1 was saved in place of {}.", form->seats));
    }
    return tables_done(*state, req, db);
}

http::Response custom_button_add(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = settings_form<records::NameForm>(req, kTablesTab);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return http::Response::empty(403);
    const std::string name = util::trimmed(form->name);
    if (auto why = name_refusal(name, {"Buton adı", "The button name"}))
        return back_with_reason(req, kTablesTab, *why);
    db::Db db = accounts::request_db(*state, req);
    execute_quietly(db,
                    "INSERT INTO tables_rooms (name, zone, seats, is_custom) VALUES (?1, 'Custom', 1, 1)",
                    name);
    return tables_done(*state, req, db);
}

http::Response table_delete(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto table_id = app::extract_path_i64(req, "table_id");
    if (!table_id) return table_id.failure;
    if (!can_settings(*state, req)) return http::Response::empty(403);
    db::Db db = accounts::request_db(*state, req);
    // The count and the delete share one hold of the lock, so no order can be opened on the
    // table between them.
    quietly([&] {
        auto c = db::lock_conn(db);
        if (c->query_int64("SELECT COUNT(*) FROM orders WHERE table_id = ?1", *table_id) == 0)
            c->execute("DELETE FROM tables_rooms WHERE id = ?1", *table_id);
    });
    return tables_done(*state, req, db);
}

}  // namespace korvel::routes::settings
