// The general and tables sections' forms that change the venue settings row: profile,
// modules, custom section switch, guest Wi-Fi and review link, happy hour.
#include <fmt/format.h>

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

// An absent field reads as not ticked, and so does any value other than "on" (what a browser sends
// for a checkbox with no value of its own) or "1". A caller that must tell "not sent" from "off"
// tests the optional first, as settings_update does.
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
    // The lock comes from a temporary inside the lambda, so it covers just this statement and is
    // gone before the cache is emptied. After a failed write the cache stays, since the row has
    // not changed.
    if (logged_write(what, [&] { db::lock_conn(db)->execute(sql, args...); }))
        db::invalidate_settings_cache(db);
}

// Last step of the handlers that have no reason to show. It is not told whether the write
// succeeded, so the push and the redirect follow a failed one too.
http::Response general_done(const app::AppState& state, const http::Request& req,
                            const db::Db& db, std::string location) {
    sync::spawn_config_push(state, req, db, "general");
    return http::Response::see_other(std::move(location));
}

// What the forms say of the values they store changed or refuse: one reason after the other.
struct Notes {
    Reason said;
    // A blank goes between reasons but not before the first, so a tax rate of 120 and a discount
    // of 95 in one form give two sentences in a single notice.
    void add(const Reason& r) {
        said.tr += (said.tr.empty() ? "" : " ") + r.tr;
        said.en += (said.en.empty() ? "" : " ") + r.en;
    }
    // Looks at the Turkish text alone, so every Reason handed to add needs its `tr` filled for the
    // notice to be shown.
    bool empty() const { return said.tr.empty(); }
};

// The tax rate and the happy hour discount stay within their ranges; a value outside is stored
// as the nearest bound, and the page says so.
std::int64_t within(std::int64_t value, std::int64_t lo, std::int64_t hi, const Reason& what,
                    Notes& notes) {
    // For the tax range 0 to 100, a value of 120 is kept as 100 and -5 as 0, each with a note,
    // while 100 itself passes without one. std::clamp requires lo <= hi.
    const std::int64_t kept = std::clamp(value, lo, hi);
    if (kept != value)
        notes.add({fmt::format("{} {} ile {} arasında olmalı; {} yerine {} kaydedildi.", what.tr, lo, hi,
                               value, kept),
                   fmt::format("{} must be between {} and {}; {} was saved in place of {}.", what.en, lo,
                               hi, kept, value)});
    return kept;
}

const Reason kTaxRate{"KDV oranı", "The tax rate"};
const Reason kHappyHourPercent{"Happy hour indirimi", "The happy hour discount"};

// A posted happy hour start or end as stored ("HH:MM"), or the refusal of the whole form.
std::optional<Reason> happy_hour_time(std::optional<std::string>& value, const Reason& what) {
    if (!value) return std::nullopt;
    const std::string typed = util::trimmed(*value);
    // The value is rewritten in place, so " 9:05 " leaves here as "09:05" and the caller can store
    // it directly. A field that was sent blank is not a time and refuses the form.
    if (auto t = time_of_day(typed)) {
        *value = *t;
        return std::nullopt;
    }
    return Reason{fmt::format("{} SS:DD biçiminde bir saat olmalı (örneğin 14:00); “{}” kaydedilmedi.",
                              what.tr, typed),
                  fmt::format("{} must be a time as HH:MM (for example 14:00); “{}” was not saved.",
                              what.en, typed)};
}

const Reason kHappyHourStart{"Happy hour başlangıcı", "The happy hour start"};
const Reason kHappyHourEnd{"Happy hour bitişi", "The happy hour end"};

}  // namespace

// Whatever can refuse the form is checked before the write, so a refusal leaves the row as it was;
// numbers out of range are clamped and noted instead. The body is read before the rights check, so
// a malformed form gets its own answer even from someone without the right.
http::Response settings_update(http::Request& req) {
    constexpr std::string_view kGeneralTab = "/settings?tab=general";
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = settings_form<records::GeneralSettingsForm>(req, kGeneralTab);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();

    const std::string lang = form->language && *form->language == "en" ? "en" : "tr";
    // Each return below goes through this, so the language cookie is set even when the form is
    // refused. The age of 31536000 seconds is 365 days.
    auto answer = [&](http::Response r) {
        r.add_header("Set-Cookie", "korvel_lang=" + lang + "; Path=/; Max-Age=31536000");
        return r;
    };
    // A blank name goes back with nothing stored and no reason; the test stands ahead of
    // name_refusal, which would supply one.
    if (util::trim(form->venue_name).empty()) return answer(http::Response::see_other(std::string(kGeneralTab)));
    if (auto why = name_refusal(form->venue_name, {"İşletme adı", "The venue name"}))
        return answer(back_with_reason(req, kGeneralTab, *why));
    // The pairs hold pointers, so happy_hour_time rewrites the times inside the form itself. The
    // first bad time ends the request, start before end.
    for (auto [value, what] : {std::pair{&form->happy_hour_start, &kHappyHourStart},
                               std::pair{&form->happy_hour_end, &kHappyHourEnd}}) {
        if (auto why = happy_hour_time(*value, *what))
            return answer(back_with_reason(req, kGeneralTab, *why));
    }

    db::Db db = accounts::request_db(*state, req);
    // Fields the form did not carry keep what is stored; without a readable row they take
    // the defaults of a new venue.
    db::PosSettings stored;
    quietly([&] { stored = db::load_settings(db); });
    // Only absence falls back to the stored text; an empty string that was sent counts as a value,
    // which lets a field be cleared.
    auto pick = [](const std::optional<std::string>& v, const std::string& fallback) {
        return v ? *v : fallback;
    };
    // Absence keeps the stored switch here, while happy_hour_update takes it for off. Switching
    // off through this form needs another value to be sent, such as "0".
    const bool hh_on =
        form->happy_hour_enabled ? ticked(form->happy_hour_enabled) : stored.happy_hour_enabled;
    Notes notes;
    const std::int64_t tax = within(form->tax_rate_percent, 0, 100, kTaxRate, notes);
    const std::int64_t hh_percent =
        form->happy_hour_percent ? within(*form->happy_hour_percent, 1, 90, kHappyHourPercent, notes)
                                 : stored.happy_hour_percent;
    logged_write("General settings", [&] {
        db::save_general_settings(
            db, form->venue_name, tax, form->currency_symbol, form->receipt_footer, lang,
            pick(form->wifi_ssid, stored.wifi_ssid), pick(form->wifi_password, stored.wifi_password),
            pick(form->google_review_url, stored.google_review_url), hh_on,
            pick(form->happy_hour_start, stored.happy_hour_start),
            pick(form->happy_hour_end, stored.happy_hour_end), hh_percent,
            pick(form->happy_hour_category, stored.happy_hour_category));
    });
    sync::spawn_config_push(*state, req, db, "general");
    if (!notes.empty()) return answer(back_with_reason(req, kGeneralTab, notes.said));
    return answer(http::Response::see_other(std::string(kGeneralTab)));
}

http::Response module_toggle(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<records::ModuleToggleForm>(req);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();

    // The column name comes only from this fixed list, never from the request.
    const char* sql = nullptr;
    // The flip happens inside one UPDATE, with no read beforehand. COALESCE counts a NULL column
    // as off, so the first press turns the module on.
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
    // An unknown module leaves `sql` null: nothing is written, but the push and the redirect still
    // follow.
    if (sql) write_settings(db, "Module switch", sql);
    return general_done(*state, req, db, "/settings?tab=general");
}

http::Response custom_section_toggle(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    if (!can_settings(*state, req)) return http::Response::empty(403);
    db::Db db = accounts::request_db(*state, req);
    // A NULL column is not equal to 1, so it falls to ELSE and becomes 1, the same outcome as with
    // the COALESCE in module_toggle.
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
    // Unlike in settings_update, a field that was not sent is stored as an empty text, so a form
    // carrying one of the three clears the other two.
    write_settings(db, "Guest Wi-Fi settings",
                   "UPDATE pos_settings SET wifi_ssid = ?1, wifi_password = ?2, "
                   "google_review_url = ?3 WHERE id = 1",
                   util::trimmed(form->wifi_ssid.value_or("")),
                   util::trimmed(form->wifi_password.value_or("")),
                   util::trimmed(form->google_review_url.value_or("")));
    return general_done(*state, req, db, "/settings?tab=tables&sub=qr");
}

http::Response happy_hour_update(http::Request& req) {
    constexpr std::string_view kHappyHourTab = "/settings?tab=general&sub=moduller";
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = settings_form<records::HappyHourForm>(req, kHappyHourTab);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();
    // The defaults must be in place before the UPDATE below, which dereferences both optionals
    // without testing them.
    if (!form->happy_hour_start) form->happy_hour_start = "14:00";
    if (!form->happy_hour_end) form->happy_hour_end = "17:00";
    for (auto [value, what] : {std::pair{&form->happy_hour_start, &kHappyHourStart},
                               std::pair{&form->happy_hour_end, &kHappyHourEnd}}) {
        if (auto why = happy_hour_time(*value, *what)) return back_with_reason(req, kHappyHourTab, *why);
    }
    Notes notes;
    // A missing discount becomes 20 without a note; a posted 0 is stored as 1 and the page says
    // so.
    const std::int64_t percent =
        within(form->happy_hour_percent.value_or(20), 1, 90, kHappyHourPercent, notes);
    db::Db db = accounts::request_db(*state, req);
    write_settings(db, "Happy hour settings",
                   "UPDATE pos_settings SET happy_hour_enabled = ?1, happy_hour_start = ?2, "
                   "happy_hour_end = ?3, happy_hour_percent = ?4, happy_hour_category = ?5 "
                   "WHERE id = 1",
                   ticked(form->happy_hour_enabled), *form->happy_hour_start, *form->happy_hour_end,
                   percent, util::trimmed(form->happy_hour_category.value_or("")));
    sync::spawn_config_push(*state, req, db, "general");
    if (!notes.empty()) return back_with_reason(req, kHappyHourTab, notes.said);
    return http::Response::see_other(std::string(kHappyHourTab));
}

}  // namespace korvel::routes::settings
