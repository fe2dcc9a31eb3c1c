#pragma once
// Cash register shifts and their cash movements. Opening and closing a shift queue their
// outbox event in the same transaction as the shift row. Shifts applied from other terminals
// can leave several rows open: readers and close_shift take the open shift with the highest id.

#include <cstdint>
#include <optional>
#include <string>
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

// Opens a shift unless one is open (then nothing happens and the call succeeds). The name is
// trimmed (blank stays ''), a negative opening cash is stored as 0. The shift row and its
// "shift_opened" outbox row are written in one transaction. Takes the connection lock; throws
// DbError.
void open_shift(const Db& db, const std::string& opened_by, std::int64_t opening_cash_cents);

// Closes the open shift with the highest id (none open: nothing happens) with the counted cash
// (never below 0), giving it a uid when it had none, and queues "shift_closed" in the same
// transaction. Takes the connection lock; throws DbError.
void close_shift(const Db& db, std::int64_t closing_cash_cents);

// Summary of the open shift with the highest id; nothing when no shift is open. Cash sales are
// the "Cash" payments stamped at or after the opening instant (offsets honoured) of orders
// that were not refunded or voided. Takes the connection lock; throws DbError.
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
