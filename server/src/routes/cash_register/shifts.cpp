#include "routes/cash_register/shifts.hpp"

#include <string>

#include "accounts/registry.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/money.hpp"
#include "db/shifts.hpp"
#include "records/forms.hpp"
#include "util/log.hpp"
#include "util/strings.hpp"
#include "util/time.hpp"
#include "util/trim.hpp"

namespace korvel::routes::cash_register {

namespace {

constexpr const char* kRegisterPage = "/cash-register";
constexpr const char* kReportsPage = "/reports";

// The frame of every shift form post: the form, the access check, the work with its database
// errors logged and dropped, the optional wake-up of the sync worker and the redirect. Work
// that refuses its form (an impossible amount) returns false: nothing is written or sent.
template <class Form, class Work>
http::Response shift_post(http::Request& req, const char* back, bool announce, const char* what,
                          Work&& work) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<Form>(req);
    if (!form) return form.failure;
    accounts::StaffSession staff = accounts::staff_session(*state, req);
    if (!cash_register_admitted(staff)) return http::Response::see_other(accounts::home_path(staff));

    db::Db db = accounts::request_db(*state, req);
    bool accepted = true;
    try {
        accepted = work(db, *form, staff);
    } catch (const db::DbError& e) {
        // The page the form returns to shows what is stored; the log keeps why.
        util::logger(util::kLogMain)->warn("{}: {}", what, e.what());
    }
    if (announce && accepted) state->events->send("sync_needed");
    return http::Response::see_other(back);
}

http::Response open_post(http::Request& req, const char* back, bool announce) {
    return shift_post<records::ShiftOpenForm>(
        req, back, announce, "Shift not opened",
        [](const db::Db& db, const records::ShiftOpenForm& f, const accounts::StaffSession&) {
            auto cents = db::entered_cents(f.opening_cash);
            if (!cents) return false;
            db::open_shift(db, f.opened_by, *cents);
            return true;
        });
}

http::Response close_post(http::Request& req, const char* back, bool announce) {
    return shift_post<records::ShiftCloseForm>(
        req, back, announce, "Shift not closed",
        [](const db::Db& db, const records::ShiftCloseForm& f, const accounts::StaffSession&) {
            auto cents = db::entered_cents(f.closing_cash);
            if (!cents) return false;
            db::close_shift(db, *cents);
            return true;
        });
}

// Records one movement on the open shift. Finding the shift and inserting the row share one
// hold of the connection lock, so a close in between cannot leave a movement on a closed shift.
bool record_movement(const db::Db& db, const records::CashMovementForm& f,
                     const accounts::StaffSession& staff) {
    auto cents = db::entered_cents(f.amount);
    if (!cents || *cents < 1) return false;
    auto conn = db::lock_conn(db);
    // Only an exact "out" (any letter case, untrimmed) takes money out; anything else puts in.
    const char* kind = util::iequals_ascii(f.kind, "out") ? "out" : "in";
    const std::optional<std::int64_t> shift_id = db::local_open_shift_id(*conn);
    if (!shift_id) return true;
    conn->execute(
        "INSERT INTO cash_movements (shift_id, kind, amount_cents, reason, staff_name, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        *shift_id, kind, *cents, util::trimmed(f.reason.value_or("")),
        util::trimmed(staff.staff_name), util::now_utc_rfc3339());
    return true;
}

}  // namespace

bool cash_register_admitted(const accounts::StaffSession& staff) {
    return (staff.can_pos || staff.can_reports) && staff.cash_register_enabled;
}

http::Response cash_register_open(http::Request& req) { return open_post(req, kRegisterPage, true); }
http::Response cash_register_close(http::Request& req) { return close_post(req, kRegisterPage, true); }
http::Response shift_open(http::Request& req) { return open_post(req, kReportsPage, false); }
http::Response shift_close(http::Request& req) { return close_post(req, kReportsPage, false); }

http::Response cash_register_movement(http::Request& req) {
    return shift_post<records::CashMovementForm>(req, kRegisterPage, false,
                                                 "Cash movement not stored", record_movement);
}

}  // namespace korvel::routes::cash_register
