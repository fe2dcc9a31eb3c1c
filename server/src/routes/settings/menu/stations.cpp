// The stations dialog's forms. Menu items name their station by text, so a rename or delete
// re-points the items that carry the station's exact name.
#include <optional>
#include <string>

#include "records/forms.hpp"
#include "routes/settings/frame.hpp"
#include "routes/settings/handlers.hpp"
#include "routes/settings/menu/menu_frame.hpp"
#include "util/trim.hpp"

namespace korvel::routes::settings {

namespace {

const char* const kStations = "/settings?tab=menu&open_stations=1";

std::optional<std::string> optional_name(db::Connection& c, const char* sql, std::int64_t id) {
    auto st = c.prepare(sql);
    st.bind_all(id);
    if (!st.step()) return std::nullopt;
    return st.text(0);
}

}  // namespace

http::Response station_add(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<records::NameForm>(req);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();
    const std::string name = util::trimmed(form->name);
    if (!name.empty())
        execute_quietly(accounts::request_db(*state, req),
                        "INSERT OR IGNORE INTO kitchen_stations (name) VALUES (?1)", name);
    return http::Response::see_other(kStations);
}

http::Response station_rename(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<records::StationRenameForm>(req);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();
    const std::string name = util::trimmed(form->name);
    if (name.empty()) return http::Response::see_other(kStations);

    db::Db db = accounts::request_db(*state, req);
    menu_statements(db, [&](db::Connection& c) {
        auto old = optional_name(c, "SELECT name FROM kitchen_stations WHERE id = ?1", form->id);
        if (!old) throw db::DbError(db::DbErrorKind::no_row, "no such station");
        c.execute("UPDATE kitchen_stations SET name = ?1 WHERE id = ?2", name, form->id);
        c.execute("UPDATE menu_items SET station = ?1 WHERE station = ?2", name, *old);
    });
    sync::spawn_config_push(*state, req, db, "menu");
    return http::Response::see_other(kStations);
}

http::Response station_delete(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto id = app::extract_path_i64(req, "id");
    if (!id) return id.failure;
    if (!can_settings(*state, req)) return manager_required();

    db::Db db = accounts::request_db(*state, req);
    menu_statements(db, [&](db::Connection& c) {
        // The last station always stays; its items then keep a station that exists.
        auto refuse = [] { throw db::DbError(db::DbErrorKind::no_row, "station not deleted"); };
        if (c.query_int64("SELECT COUNT(*) FROM kitchen_stations") < 2) refuse();
        auto gone = optional_name(c, "SELECT name FROM kitchen_stations WHERE id = ?1", *id);
        auto target = optional_name(
            c, "SELECT name FROM kitchen_stations WHERE id <> ?1 ORDER BY id ASC LIMIT 1", *id);
        if (!gone || !target) refuse();
        c.execute("UPDATE menu_items SET station = ?1 WHERE station = ?2", *target, *gone);
        c.execute("DELETE FROM kitchen_stations WHERE id = ?1", *id);
    });
    sync::spawn_config_push(*state, req, db, "menu");
    return http::Response::see_other(kStations);
}

}  // namespace korvel::routes::settings
