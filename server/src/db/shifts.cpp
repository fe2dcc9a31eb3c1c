#include "db/shifts.hpp"

#include "db/money.hpp"
#include "db/outbox.hpp"
#include "util/trim.hpp"
#include "util/turkish_text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace korvel::db {
namespace {

constexpr const char* kNotClosed = "\u2014";

// Every payment method text that payments have been recorded in, one index seek each (the
// index on order_payments leads with the method): few texts over any number of payments.
std::vector<std::string> recorded_methods(Connection& conn) {
    Statement st = conn.prepare(
        "WITH RECURSIVE m(name) AS (SELECT MIN(payment_method) FROM order_payments "
        "UNION ALL SELECT (SELECT MIN(payment_method) FROM order_payments WHERE payment_method > m.name) "
        "FROM m WHERE m.name IS NOT NULL) SELECT name FROM m WHERE name IS NOT NULL");
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.text(0));
    return out;
}

// The drawer's net cash since `opened_at`: cash taken since then less cash handed back since
// then (module comment in the header). The stamps are written as idx_payments_method_time has
// them, so each cash method's payments are one range of that index. The sums are TOTAL()s held
// at the 64-bit limits: SUM() would fail on overflow and take the whole shift block (and the
// drawer count) with it.
std::int64_t drawer_cash_since(Connection& conn, const std::string& opened_at) {
    double taken = 0;
    // Money taken at another installation (recorded from its events) is in its drawer; a
    // payment taken here is in this one, whichever installation opened the order or the tab.
    Statement sales = conn.prepare(
        "SELECT TOTAL(p.amount_cents) FROM order_payments p WHERE p.payment_method = ?1 "
        "AND julianday(CASE WHEN p.created_at GLOB '[0-9]*' THEN p.created_at END) >= julianday(?2) "
        "AND p.from_cloud = 0");
    for (const std::string& method : recorded_methods(conn)) {
        if (!is_cash_method(method)) continue;
        sales.reset();
        sales.bind_all(method, opened_at);
        taken += sales.first_row().real(0);
    }
    sales = Statement();
    // A refund or a void stamps the order when it happens; what the order was paid in cash
    // leaves the drawer then. The day range (a local stamp is at most a day before the UTC
    // opening's date) keeps this to the days of the shift down idx_orders_status_day; the
    // unary plus keeps the planner off the cloud id index, which would walk every order.
    double handed_back = 0;
    Statement back = conn.prepare(
        "SELECT p.payment_method, TOTAL(p.amount_cents) FROM orders o CROSS JOIN order_payments p "
        "ON p.order_id = o.id WHERE o.status IN ('refunded', 'voided') AND +o.cloud_event_id IS NULL "
        "AND substr(o.updated_at, 1, 10) >= date(?1, '-1 day') "
        "AND julianday(CASE WHEN o.updated_at GLOB '[0-9]*' THEN o.updated_at END) >= julianday(?1) "
        "GROUP BY p.payment_method");
    back.bind_all(opened_at);
    while (back.step())
        if (is_cash_method(back.text(0))) handed_back += back.real(1);
    return saturating_sub(round_saturating(taken), round_saturating(handed_back));
}

}  // namespace

bool is_cash_method(std::string_view method) {
    // Folded the Turkish way, then read without the Turkish letters: "NAKİT" (the venue's own
    // capitals) and "NAKIT" (typed on a keyboard without them) both read "nakit".
    const std::string name = util::ascii_spelling(method);
    return name.find("cash") != std::string::npos || name.find("nakit") != std::string::npos;
}

std::optional<std::int64_t> local_open_shift_id(Connection& conn) {
    Statement find = conn.prepare(
        "SELECT id FROM shifts WHERE status = 'open' AND from_cloud = 0 ORDER BY id DESC LIMIT 1");
    if (!find.step()) return std::nullopt;
    return find.int64(0);
}

void open_shift(const Db& db, const std::string& opened_by, std::int64_t opening_cash_cents) {
    auto conn = lock_conn(db);
    if (local_open_shift_id(*conn)) return;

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
    const std::optional<std::int64_t> open = local_open_shift_id(*conn);
    if (!open) return;
    const std::int64_t id = *open;
    const std::string uid = conn->query_text("SELECT shift_uid FROM shifts WHERE id = ?1", id);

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
    const std::optional<std::int64_t> open = local_open_shift_id(*conn);
    if (!open) return std::nullopt;
    Statement shift = conn->prepare(
        "SELECT id, opened_by, opening_cash_cents, opened_at FROM shifts WHERE id = ?1");
    shift.bind_all(*open);
    shift.first_row();
    std::int64_t id = shift.int64(0);
    std::string opened_by = shift.text(1);
    std::int64_t opening = shift.int64(2);
    std::string opened_at = shift.text(3);
    shift = Statement();

    // Payments carry the local clock with its offset, the shift the UTC clock: the instants
    // are compared, not the texts.
    const std::int64_t cash_sales = drawer_cash_since(*conn, opened_at);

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
                        format_cents(expected),
                        std::move(opened_at)};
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
