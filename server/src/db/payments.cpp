/*
 * Lists the newest payments in two passes under one connection lock. The first pass copies the
 * joined rows into the result; the second fills in, for payments of closed orders, what a refund
 * would hand back. Both use the same locked connection, so the lock has to outlive the second
 * pass.
 */
#include "db/payments.hpp"

#include <map>

#include "db/money.hpp"
#include "db/order_payment.hpp"

namespace korvel::db {

std::vector<RecentPayment> list_recent_payments(const Db& db) {
    ConnLock lock = lock_conn(db);
    // The limit applies after the inner joins, so a payment without its order or table takes up
    // none of the 25 places.
    Statement st = lock->prepare(
        "SELECT p.id, p.order_id, t.name, o.server_name, p.payment_method, p.amount_cents, "
        "o.status, p.created_at, o.total_cents FROM order_payments p "
        "INNER JOIN orders o ON o.id = p.order_id "
        "INNER JOIN tables_rooms t ON t.id = o.table_id "
        "ORDER BY p.id DESC LIMIT 25");
    std::vector<RecentPayment> out;
    while (st.step()) {
        RecentPayment p;
        p.id = st.int64(0);
        p.order_id = st.int64(1);
        p.table_name = st.text(2);
        p.server_name = st.text(3);
        p.payment_method = st.text(4);
        p.amount_display = format_cents(st.int64(5));
        p.order_status = st.text(6);
        p.created_at = st.text(7);
        p.order_total_cents = st.int64(8);
        out.push_back(std::move(p));
    }
    // Releases the finished select before closed_order_hand_back works on the same connection.
    st = Statement();
    // Each closed order's hand-back once, however many of its payments are listed.
    std::map<std::int64_t, std::vector<PaymentPair>> hand_back;
    for (RecentPayment& p : out) {
        if (p.order_status != "closed") continue;
        // Two listed payments of order 7 cause one lookup: the second finds the entry and copies
        // it.
        auto [at, added] = hand_back.try_emplace(p.order_id);
        if (added) at->second = closed_order_hand_back(*lock, p.order_id);
        p.refund_hand_back = at->second;
    }
    return out;
}

}  // namespace korvel::db
