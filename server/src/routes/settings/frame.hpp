#pragma once
// What the settings form handlers share: the rights check, the two refusals, and statements
// whose failure is dropped (every form answers its redirect and the page shows what is stored).

#include <optional>
#include <string>
#include <string_view>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/db.hpp"
#include "http/types.hpp"
#include "records/form.hpp"
#include "sync/config_push.hpp"

namespace korvel::routes::settings {

// 403 with the plain body "Manager access required" and no content type.
http::Response manager_required();

// A reason shown on the settings page, in both of its languages.
struct Reason {
    std::string tr;
    std::string en;
};

// 303 back to `location` (a settings address, maybe with a "#fragment") carrying in `err` why
// the form stored nothing or what it changed of what was typed, in the page's language: `tr`
// on a Turkish page, `en` on an English one (the korvel_lang cookie). The tab shows it as its
// notice.
http::Response back_with_reason(const http::Request& req, std::string_view location,
                                std::string_view tr, std::string_view en);
inline http::Response back_with_reason(const http::Request& req, std::string_view location,
                                       const Reason& why) {
    return back_with_reason(req, location, why.tr, why.en);
}

// The words for a number field of a settings form that does not hold a number of its kind
// ("12,50" for a whole percent, "abc" for a price), naming the field and the value sent.
Reason unreadable_number(const records::FieldFault& fault);

// The form body read into T. A number field whose value does not parse sends the manager back
// to `location` with unreadable_number's words, where the bare reader would answer 400; every
// other refusal of the reader (encoding, a missing field) stays as it is.
template <class T>
app::Extracted<T> settings_form(const http::Request& req, std::string_view location) {
    records::FieldFault fault;
    auto read = records::read_form<T>(req.body, req.header("Content-Type"), &fault);
    if (!read && !fault.field.empty())
        return app::Extracted<T>::fail(back_with_reason(req, location, unreadable_number(fault)));
    return app::from_read(std::move(read));
}

// Why a name typed into a settings form is not stored: it is blank (after trimming) or longer
// than records::kMaxNameChars characters. `what` names the field ("Ürün adı", "The item name").
std::optional<Reason> name_refusal(std::string_view name, const Reason& what);

// At most 40 characters of what was typed, for quoting it back in a reason.
std::string quoted_value(std::string_view value);

// A time of day as the settings store it ("HH:MM", 00:00..23:59; a one-digit hour is taken
// with its leading zero), or nothing for any other text.
std::optional<std::string> time_of_day(std::string_view text);

// Whether the request's staff member holds the settings right.
bool can_settings(const app::AppState& state, const http::Request& req);

// Runs `work` and drops a database error it throws; true when it ran to the end.
template <class F>
bool quietly(F&& work) {
    try {
        work();
        return true;
    } catch (const db::DbError&) {
        return false;
    }
}

// One statement under the connection lock; a database error is dropped. True on success.
template <class... A>
bool execute_quietly(const db::Db& db, std::string_view sql, const A&... args) {
    return quietly([&] { db::lock_conn(db)->execute(sql, args...); });
}

}  // namespace korvel::routes::settings
