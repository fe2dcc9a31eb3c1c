// The general and tables sections' forms that change the venue settings row: profile,
// modules, custom section switch, guest Wi-Fi and review link, happy hour.
#include <algorithm>
#include <optional>
#include <string>

#include "db/settings.hpp"
#include "records/forms.hpp"
#include "routes/settings/frame.hpp"
#include "routes/settings/handlers.hpp"
#include "util/log.hpp"
#include "util/trim.hpp"

namespace korvel::routes::settings {

namespace {

bool ticked(const std::optional<std::string>& v) { return v && (*v == "on" || *v == "1"); }

// Runs a settings write whose failure the form does not report (it still answers its
// redirect): the error goes to korvel.log as a warning. True when it went through.
template <class F>
bool logged_write(std::string_view what, F&& work) {
    try {
        work();
        return true;
    } catch (const db::DbError& e) {
        util::logger(util::kLogMain)->warn("{} not saved: {}", what, e.what());
        return false;
    }
}

// Writes row 1 and empties the settings cache when the write went through.
template <class... A>
void write_settings(const db::Db& db, std::string_view what, std::string_view sql, const A&... args) {
    if (logged_write(what, [&] { db::lock_conn(db)->execute(sql, args...); }))
        db::invalidate_settings_cache(db);
}

http::Response general_done(const app::AppState& state, const http::Request& req,
                            const db::Db& db, std::string location) {
    sync::spawn_config_push(state, req, db, "general");
    return http::Response::see_other(std::move(location));
}

}  // namespace

http::Response settings_update(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<records::GeneralSettingsForm>(req);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();

    const std::string lang = form->language && *form->language == "en" ? "en" : "tr";
    if (!util::trim(form->venue_name).empty()) {
        db::Db db = accounts::request_db(*state, req);
        // Fields the form did not carry keep what is stored; without a readable row they take
        // the defaults of a new venue.
        db::PosSettings stored;
        quietly([&] { stored = db::load_settings(db); });
        auto pick = [](const std::optional<std::string>& v, const std::string& fallback) {
            return v ? *v : fallback;
        };
        const bool hh_on =
            form->happy_hour_enabled ? ticked(form->happy_hour_enabled) : stored.happy_hour_enabled;
        logged_write("General settings", [&] {
            db::save_general_settings(
                db, form->venue_name, form->tax_rate_percent, form->currency_symbol,
                form->receipt_footer, lang, pick(form->wifi_ssid, stored.wifi_ssid),
                pick(form->wifi_password, stored.wifi_password),
                pick(form->google_review_url, stored.google_review_url), hh_on,
                pick(form->happy_hour_start, stored.happy_hour_start),
                pick(form->happy_hour_end, stored.happy_hour_end),
                form->happy_hour_percent.value_or(stored.happy_hour_percent),
                pick(form->happy_hour_category, stored.happy_hour_category));
        });
        sync::spawn_config_push(*state, req, db, "general");
    }
    auto r = http::Response::see_other("/settings?tab=general");
    r.add_header("Set-Cookie", "korvel_lang=" + lang + "; Path=/; Max-Age=31536000");
    return r;
}

http::Response module_toggle(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<records::ModuleToggleForm>(req);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();

    // The column name comes only from this fixed list, never from the request.
    const char* sql = nullptr;
    if (form->module == "kds")
        sql = "UPDATE pos_settings SET kds_enabled = CASE WHEN COALESCE(kds_enabled, 0) = 1 "
              "THEN 0 ELSE 1 END WHERE id = 1";
    else if (form->module == "cash_register")
        sql = "UPDATE pos_settings SET cash_register_enabled = CASE WHEN "
              "COALESCE(cash_register_enabled, 0) = 1 THEN 0 ELSE 1 END WHERE id = 1";
    else if (form->module == "okc_simulator")
        sql = "UPDATE pos_settings SET okc_simulator_enabled = CASE WHEN "
              "COALESCE(okc_simulator_enabled, 0) = 1 THEN 0 ELSE 1 END WHERE id = 1";
    db::Db db = accounts::request_db(*state, req);
    if (sql) write_settings(db, "Module switch", sql);
    return general_done(*state, req, db, "/settings?tab=general");
}

http::Response custom_section_toggle(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    if (!can_settings(*state, req)) return http::Response::empty(403);
    db::Db db = accounts::request_db(*state, req);
    write_settings(db, "Custom section switch",
                   "UPDATE pos_settings SET custom_section_enabled = CASE WHEN "
                   "custom_section_enabled = 1 THEN 0 ELSE 1 END WHERE id = 1");
    return general_done(*state, req, db, "/settings?tab=tables");
}

http::Response qr_settings_update(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<records::QrSettingsForm>(req);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();
    db::Db db = accounts::request_db(*state, req);
    write_settings(db, "Guest Wi-Fi settings",
                   "UPDATE pos_settings SET wifi_ssid = ?1, wifi_password = ?2, "
                   "google_review_url = ?3 WHERE id = 1",
                   util::trimmed(form->wifi_ssid.value_or("")),
                   util::trimmed(form->wifi_password.value_or("")),
                   util::trimmed(form->google_review_url.value_or("")));
    return general_done(*state, req, db, "/settings?tab=tables&sub=qr");
}

http::Response happy_hour_update(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<records::HappyHourForm>(req);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();
    const std::int64_t percent = std::clamp<std::int64_t>(form->happy_hour_percent.value_or(20), 1, 90);
    db::Db db = accounts::request_db(*state, req);
    write_settings(db, "Happy hour settings",
                   "UPDATE pos_settings SET happy_hour_enabled = ?1, happy_hour_start = ?2, "
                   "happy_hour_end = ?3, happy_hour_percent = ?4, happy_hour_category = ?5 "
                   "WHERE id = 1",
                   ticked(form->happy_hour_enabled),
                   util::trimmed(form->happy_hour_start.value_or("14:00")),
                   util::trimmed(form->happy_hour_end.value_or("17:00")), percent,
                   util::trimmed(form->happy_hour_category.value_or("")));
    return general_done(*state, req, db, "/settings?tab=general&sub=moduller");
}

}  // namespace korvel::routes::settings
