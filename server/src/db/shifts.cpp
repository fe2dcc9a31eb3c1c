#include "db/shifts.hpp"

#include "db/money.hpp"
#include "db/outbox.hpp"
#include "util/trim.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace korvel::db {
namespace {

constexpr const char* kNotClosed = "\u2014";

}  // namespace

void open_shift(const Db& db, const std::string& opened_by, std::int64_t opening_cash_cents) {
    auto conn = lock_conn(db);
    if (conn->query_int64("SELECT COUNT(*) FROM shifts WHERE status = 'open'") != 0) return;

    ShiftOpenedPayload p;
    p.opened_at = util::now_utc_rfc3339();
    p.shift_uid = util::new_uuid_v4();
    p.opened_by = util::trimmed(opened_by);
    p.opening_cash_cents = opening_cash_cents > 0 ? opening_cash_cents : 0;

    Transaction tx(*conn);
    conn->execute(
        "INSERT INTO shifts (shift_uid, opened_by, opening_cash_cents, status, opened_at) "
        "VALUES (?1, ?2, ?3, 'open', ?4)",
        p.shift_uid, p.opened_by, p.opening_cash_cents, p.opened_at);
    queue_outbox_event(*conn, OutboxEventType::shift_opened, to_json(p), p.opened_at);
    tx.commit();
}

void close_shift(const Db& db, std::int64_t closing_cash_cents) {
    auto conn = lock_conn(db);
    std::string now = util::now_utc_rfc3339();
    Statement find = conn->prepare(
        "SELECT id, shift_uid FROM shifts WHERE status = 'open' ORDER BY id DESC LIMIT 1");
    if (!find.step()) return;
    std::int64_t id = find.int64(0);
    std::string uid = find.text(1);
    find = Statement();

    ShiftClosedPayload p;
    p.closed_at = now;
    p.shift_uid = util::trim(uid).empty() ? util::new_uuid_v4() : uid;
    p.closing_cash_cents = closing_cash_cents > 0 ? closing_cash_cents : 0;

    Transaction tx(*conn);
    conn->execute(
        "UPDATE shifts SET status = 'closed', closing_cash_cents = ?1, closed_at = ?2, "
        "shift_uid = ?3 WHERE id = ?4",
        p.closing_cash_cents, p.closed_at, p.shift_uid, id);
    queue_outbox_event(*conn, OutboxEventType::shift_closed, to_json(p), now);
    tx.commit();
}

std::optional<ShiftSummary> current_shift_summary(const Db& db) {
    auto conn = lock_conn(db);
    Statement shift = conn->prepare(
        "SELECT id, opened_by, opening_cash_cents, opened_at FROM shifts "
        "WHERE status = 'open' ORDER BY id DESC LIMIT 1");
    if (!shift.step()) return std::nullopt;
    std::int64_t id = shift.int64(0);
    std::string opened_by = shift.text(1);
    std::int64_t opening = shift.int64(2);
    std::string opened_at = shift.text(3);
    shift = Statement();

    // Payments carry the local clock with its offset, the shift the UTC clock: compare the
    // instants, not the texts. Cash of an order that was refunded or voided went back out of
    // the drawer, so it is no sale (as in the reports' breakdown). The stamp is written as
    // idx_payments_method_time has it, so the shift's payments are one range of that index,
    // each with a lookup of its order's status. The sums are TOTAL()s held at the 64-bit
    // limits: SUM() would fail on overflow and take the whole shift block (and the drawer
    // count) with it.
    Statement sales = conn->prepare(
        "SELECT TOTAL(p.amount_cents) FROM order_payments p CROSS JOIN orders o "
        "ON o.id = p.order_id WHERE p.payment_method = 'Cash' "
        "AND julianday(CASE WHEN p.created_at GLOB '[0-9]*' THEN p.created_at END) >= julianday(?1) "
        "AND o.status NOT IN ('refunded', 'voided')");
    sales.bind_all(opened_at);
    std::int64_t cash_sales = round_saturating(sales.first_row().real(0));
    sales = Statement();

    Statement moves = conn->prepare(
        "SELECT TOTAL(CASE WHEN kind = 'in' THEN amount_cents ELSE 0 END), "
        "TOTAL(CASE WHEN kind = 'out' THEN amount_cents ELSE 0 END) "
        "FROM cash_movements WHERE shift_id = ?1");
    moves.bind_all(id);
    moves.first_row();
    std::int64_t cash_in = round_saturating(moves.real(0));
    std::int64_t cash_out = round_saturating(moves.real(1));

    std::int64_t expected =
        saturating_sub(saturating_add(saturating_add(opening, cash_sales), cash_in), cash_out);
    return ShiftSummary{id,
                        std::move(opened_by),
                        format_cents(opening),
                        format_cents(cash_sales),
                        format_cents(cash_in),
                        format_cents(cash_out),
                        format_cents(expected)};
}

std::vector<ShiftRecord> map_shift_rows(Statement& rows) {
    std::vector<ShiftRecord> out;
    while (rows.step()) {
        ShiftRecord r;
        r.id = rows.int64(0);
        r.opened_by = rows.text(1);
        std::int64_t opening = rows.int64(2);
        std::int64_t closing = rows.optional_int64(3).value_or(0);
        r.status = rows.text(4);
        r.opened_at = rows.text(5);
        r.closed_at = rows.optional_text(6).value_or("");
        r.opening_display = format_cents(opening);
        r.closing_display = r.status == "closed" ? format_cents(closing) : kNotClosed;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<CashMovement> collect_cash_movements(Statement& rows) {
    std::vector<CashMovement> out;
    try {
        while (rows.step()) {
            try {
                CashMovement m;
                m.id = rows.int64(0);
                m.kind = rows.text(1);
                m.amount_display = format_cents(rows.int64(2));
                m.reason = rows.text(3);
                m.staff_name = rows.text(4);
                m.created_at = rows.text(5);
                out.push_back(std::move(m));
            } catch (const DbError&) {
                // An unreadable movement is left out of the list.
            }
        }
    } catch (const DbError&) {
        // A failed step ends the list with what was read.
    }
    return out;
}

std::vector<CashMovement> list_cash_movements(Connection& conn, std::int64_t shift_id) {
    Statement st = conn.prepare(
        "SELECT id, kind, amount_cents, reason, staff_name, created_at FROM cash_movements "
        "WHERE shift_id = ?1 ORDER BY id DESC");
    st.bind_all(shift_id);
    return collect_cash_movements(st);
}

std::vector<ShiftRecord> list_recent_shifts(const Db& db) {
    auto conn = lock_conn(db);
    Statement st = conn->prepare(
        "SELECT id, opened_by, opening_cash_cents, closing_cash_cents, status, opened_at, "
        "closed_at FROM shifts ORDER BY id DESC LIMIT 30");
    std::vector<ShiftRecord> shifts = map_shift_rows(st);
    st = Statement();
    for (auto& s : shifts) {
        try {
            s.movements = list_cash_movements(*conn, s.id);
        } catch (const DbError&) {
            // This shift shows no movements; the others are still read.
        }
    }
    return shifts;
}

}  // namespace korvel::db
