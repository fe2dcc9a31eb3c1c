#pragma once
// Cash register shifts and their cash movements. Opening and closing a shift queue their
// outbox event in the same transaction as the shift row. Shifts recorded from other
// installations' events (from_cloud = 1) are listed with the others but are never this till's
// drawer: opening, closing, movements and the drawer's figures only ever see the shifts opened
// here, of which the open one with the highest id is the open shift.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

namespace korvel::db {

// The open shift and its cash, as amount texts.
struct ShiftSummary {
    std::int64_t id = 0;
    std::string opened_by;
    std::string opening_display;
    std::string cash_sales_display;
    std::string cash_in_display;
    std::string cash_out_display;
    std::string expected_display;  // opening + cash sales + cash in - cash out; may be negative
    std::string opened_at;         // as stored (RFC 3339, UTC)
};

struct CashMovement {
    std::int64_t id = 0;
    std::string kind;  // "in" or "out"
    std::string amount_display;
    std::string reason;
    std::string staff_name;
    std::string created_at;
};

struct ShiftRecord {
    std::int64_t id = 0;
    std::string opened_by;
    std::string opening_display;
    std::string closing_display;  // "—" unless the shift is closed
    std::string status;
    std::string opened_at;
    std::string closed_at;
    std::vector<CashMovement> movements;  // newest first; filled by list_recent_shifts
};

// The open shift of this till (the highest id among the open shifts opened here), on a
// connection whose lock the caller holds; nothing when none is open. Throws DbError.
std::optional<std::int64_t> local_open_shift_id(Connection& conn);

// Whether a recorded payment method counts as cash, the one rule of the drawer, the Z report,
// the cash register page and the reports: its name folded by the Turkish case rules and read
// without the Turkish letters (util::ascii_spelling) holds "cash" or "nakit" ("Cash", "Nakit",
// "NAKİT", "NAKIT", "Cash (USD)"; not "Kart").
bool is_cash_method(std::string_view method);

// Opens a shift unless one is open here (then nothing happens and the call succeeds). The name is
// trimmed (blank stays ''), a negative opening cash is stored as 0. The shift row and its
// "shift_opened" outbox row are written in one transaction. Takes the connection lock; throws
// DbError.
void open_shift(const Db& db, const std::string& opened_by, std::int64_t opening_cash_cents);

// Closes this till's open shift (none open: nothing happens) with the counted cash
// (never below 0), giving it a uid when it had none, and queues "shift_closed" in the same
// transaction. Takes the connection lock; throws DbError.
void close_shift(const Db& db, std::int64_t closing_cash_cents);

// Summary of this till's open shift; nothing when none is open. Cash sales are the drawer's
// net cash since the opening instant (offsets honoured): the payments in a cash method
// (is_cash_method) stamped since then, less the cash of every order refunded or voided since
// then, whenever it was paid (it is handed back from this drawer now). Payments recorded from
// other installations' events never count; a tab of a recorded order settled here does. Takes the connection lock; throws DbError.
std::optional<ShiftSummary> current_shift_summary(const Db& db);

// The 30 newest shifts, each with its movements (a shift whose movements cannot be read keeps
// an empty list). Takes the connection lock; throws DbError for the shift query.
std::vector<ShiftRecord> list_recent_shifts(const Db& db);

// A shift's movements, newest first, on a connection whose lock the caller holds. Unreadable
// rows are skipped and a failed step ends the list; a statement that cannot be prepared or
// bound throws DbError.
std::vector<CashMovement> list_cash_movements(Connection& conn, std::int64_t shift_id);

// Row reader for a statement selecting id, opened_by, opening_cash_cents, closing_cash_cents,
// status, opened_at, closed_at (NULL closing reads as 0, NULL closed_at as ''). Throws the
// DbError of the first unreadable row. Movements are left empty.
std::vector<ShiftRecord> map_shift_rows(Statement& rows);

// Row reader for a statement selecting id, kind, amount_cents, reason, staff_name, created_at.
// Never fails: unreadable rows are skipped, a failed step ends the list.
std::vector<CashMovement> collect_cash_movements(Statement& rows);

}  // namespace korvel::db
