// The stations dialog's forms. Menu items name their station by text, so a rename or delete
// re-points the items that carry the station's exact name; printers name the station they
// print for by their role, so a rename carries those along and a delete that would leave a
// printer with nothing to print is refused.
#include <fmt/format.h>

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
const Reason kStationName{"İstasyon adı", "The station name"};

std::optional<std::string> optional_name(db::Connection& c, const char* sql, std::int64_t id) {
    auto st = c.prepare(sql);
    st.bind_all(id);
    if (!st.step()) return std::nullopt;
    return st.text(0);
}

// The printers that print for the station named ?2 (id ?3): the kitchen routing matches a
// line's station with a printer's role ignoring ASCII case, as lower() does here. A receipt
// printer is never one, and a printer whose role another station spells the same way keeps
// printing for that one.
#define KORVEL_STATION_PRINTERS                                                                    \
    "lower(role) = lower(?2) AND role <> 'Receipt' AND NOT EXISTS (SELECT 1 FROM kitchen_stations " \
    "WHERE id <> ?3 AND lower(name) = lower(printers.role))"

}  // namespace

http::Response station_add(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = settings_form<records::NameForm>(req, kStations);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();
    const std::string name = util::trimmed(form->name);
    if (auto why = name_refusal(name, kStationName)) return back_with_reason(req, kStations, *why);
    execute_quietly(accounts::request_db(*state, req),
                    "INSERT OR IGNORE INTO kitchen_stations (name) VALUES (?1)", name);
    return http::Response::see_other(kStations);
}

http::Response station_rename(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = settings_form<records::StationRenameForm>(req, kStations);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();
    const std::string name = util::trimmed(form->name);
    if (auto why = name_refusal(name, kStationName)) return back_with_reason(req, kStations, *why);

    db::Db db = accounts::request_db(*state, req);
    std::optional<http::Response> refusal;
    menu_statements(db, [&](db::Connection& c) {
        auto old = optional_name(c, "SELECT name FROM kitchen_stations WHERE id = ?1", form->id);
        if (!old) throw db::DbError(db::DbErrorKind::no_row, "no such station");
        if (*old != name &&
            c.query_int64("SELECT COUNT(*) FROM kitchen_stations WHERE name = ?1 AND id <> ?2", name,
                          form->id) > 0) {
            refusal = back_with_reason(
                req, kStations, fmt::format("\"{}\" adında bir istasyon zaten var.", name),
                fmt::format("A station named \"{}\" already exists.", name));
            throw db::DbError(db::DbErrorKind::no_row, "station name taken");
        }
        // The station, its items and its printers move together: a printer left with the old
        // role would get no ticket of the renamed station.
        db::Transaction tx(c);
        c.execute("UPDATE kitchen_stations SET name = ?1 WHERE id = ?2", name, form->id);
        c.execute("UPDATE menu_items SET station = ?1 WHERE station = ?2", name, *old);
        c.execute("UPDATE printers SET role = ?1 WHERE " KORVEL_STATION_PRINTERS, name, *old,
                  form->id);
        tx.commit();
    });
    sync::spawn_config_push(*state, req, db, "menu");
    if (refusal) return std::move(*refusal);
    return http::Response::see_other(kStations);
}

http::Response station_delete(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto id = app::extract_path_i64(req, "id");
    if (!id) return id.failure;
    if (!can_settings(*state, req)) return manager_required();

    db::Db db = accounts::request_db(*state, req);
    std::optional<http::Response> refusal;
    menu_statements(db, [&](db::Connection& c) {
        // The last station always stays; its items then keep a station that exists.
        auto refuse = [] { throw db::DbError(db::DbErrorKind::no_row, "station not deleted"); };
        if (c.query_int64("SELECT COUNT(*) FROM kitchen_stations") < 2) refuse();
        auto gone = optional_name(c, "SELECT name FROM kitchen_stations WHERE id = ?1", *id);
        auto target = optional_name(
            c, "SELECT name FROM kitchen_stations WHERE id <> ?1 ORDER BY id ASC LIMIT 1", *id);
        if (!gone || !target) refuse();
        // A printer that prints this station's tickets would print nothing after the delete
        // (its items go to another station): the manager gives it another role first.
        std::optional<std::string> printers;
        {
            auto st = c.prepare(
                "SELECT group_concat(name, ', ') FROM (SELECT name FROM printers WHERE "
                KORVEL_STATION_PRINTERS " ORDER BY id)");
            st.bind_all(nullptr, *gone, *id);
            if (st.step() && !st.is_null(0)) printers = st.text(0);
        }
        if (printers) {
            refusal = back_with_reason(
                req, kStations,
                fmt::format("\"{}\" istasyonunun fişlerini yazıcı basıyor: {}. Silmeden önce "
                            "yazıcıya başka bir görev verin.",
                            *gone, *printers),
                fmt::format("Printer {} prints the tickets of station \"{}\". Give it another "
                            "role before deleting the station.",
                            *printers, *gone));
            refuse();
        }
        db::Transaction tx(c);
        c.execute("UPDATE menu_items SET station = ?1 WHERE station = ?2", *target, *gone);
        c.execute("DELETE FROM kitchen_stations WHERE id = ?1", *id);
        tx.commit();
    });
    sync::spawn_config_push(*state, req, db, "menu");
    if (refusal) return std::move(*refusal);
    return http::Response::see_other(kStations);
}

}  // namespace korvel::routes::settings
