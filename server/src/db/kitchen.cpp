#include "db/kitchen.hpp"

#include <algorithm>

#include "db/money.hpp"
#include "db/orders.hpp"
#include "db/settings.hpp"
#include "util/time.hpp"

namespace korvel::db {

std::vector<KitchenTicket> send_table_to_kitchen(const Db& db, std::int64_t table_id) {
    ConnLock lock = lock_conn(db);
    Connection& conn = *lock;
    const std::string now = util::now_utc_rfc3339();
    Transaction tx(conn);
    std::vector<KitchenTicket> heads;
    {
        Statement st = conn.prepare(
            "SELECT o.id, o.status, COALESCE(t.name, ''), o.server_name, o.note, "
            "o.kitchen_moved_from FROM orders o "
            "LEFT JOIN tables_rooms t ON t.id = o.table_id "
            "WHERE o.table_id = ?1 AND o.status IN ('open', 'kitchen', 'ready') ORDER BY o.id ASC");
        st.bind_all(table_id);
        while (st.step()) {
            KitchenTicket k;
            k.order_id = st.int64(0);
            k.addition = st.text(1) != "open";
            k.table_name = st.text(2);
            // The kitchen holds the earlier tickets under the table they were sent from: the
            // first ticket after a move says where that food goes now.
            const std::string moved_from = st.text(5);
            if (!moved_from.empty() && moved_from != k.table_name)
                k.table_name = moved_from + " \u2192 " + k.table_name;
            k.server_name = st.text(3);
            k.note = st.text(4);
            k.updated_at = now;
            heads.push_back(std::move(k));
        }
    }
    std::vector<KitchenTicket> tickets;
    for (KitchenTicket& k : heads) {
        for (OrderLine& l : load_order_lines(conn, k.order_id)) {
            const std::int64_t due = k.addition ? l.quantity - l.kitchen_sent_qty : l.quantity;
            if (due <= 0) continue;
            l.quantity = due;
            k.items.push_back(std::move(l));
        }
        if (k.items.empty()) continue;  // nothing new for the kitchen: the order stays as it is
        // SET reads the old row: what this round adds is the quantity past what was sent.
        conn.execute(
            "UPDATE order_items SET kitchen_new_qty = CASE WHEN ?2 = 1 THEN "
            "MAX(0, quantity - MIN(quantity, COALESCE(kitchen_sent_qty, quantity))) ELSE 0 END, "
            "kitchen_sent_qty = quantity WHERE order_id = ?1",
            k.order_id, std::int64_t{k.addition ? 1 : 0});
        conn.execute("UPDATE orders SET status = 'kitchen', updated_at = ?1, kitchen_moved_from = '' "
                     "WHERE id = ?2",
                     now, k.order_id);
        tickets.push_back(std::move(k));
    }
    tx.commit();
    return tickets;
}

std::vector<KitchenTicket> list_kitchen_tickets(const Db& db) {
    ConnLock lock = lock_conn(db);
    Connection& conn = *lock;
    std::vector<KitchenTicket> heads;
    {
        Statement st = conn.prepare(
            "SELECT o.id, t.name, o.status, o.server_name, o.note, o.updated_at FROM orders o "
            "INNER JOIN tables_rooms t ON t.id = o.table_id WHERE o.status = 'kitchen' "
            "ORDER BY o.updated_at ASC");
        while (st.step()) {
            KitchenTicket k;
            k.order_id = st.int64(0);
            k.table_name = st.text(1);
            st.text(2);  // the status must still read as text
            k.server_name = st.text(3);
            k.note = st.text(4);
            k.updated_at = st.text(5);
            heads.push_back(std::move(k));
        }
    }
    std::vector<KitchenTicket> tickets;
    tickets.reserve(heads.size());
    for (auto& k : heads) {
        for (OrderLine& l : load_order_lines(conn, k.order_id)) {
            if (l.kitchen_sent_qty < 1) continue;  // added, not sent yet
            l.quantity = l.kitchen_sent_qty;
            l.line_total_display =
                format_cents(l.is_comp ? 0 : saturating_mul(l.quantity, l.unit_price_cents));
            k.items.push_back(std::move(l));
        }
        if (!k.items.empty()) tickets.push_back(std::move(k));
    }
    return tickets;
}

std::optional<std::pair<std::int64_t, std::string>> mark_order_ready(const Db& db,
                                                                     std::int64_t order_id) {
    ConnLock lock = lock_conn(db);
    Connection& conn = *lock;
    std::string now = util::now_utc_rfc3339();
    if (conn.execute("UPDATE orders SET status = 'ready', updated_at = ?1 WHERE id = ?2 AND status = 'kitchen'",
                     now, order_id) == 0)
        return std::nullopt;
    Statement st = conn.prepare(
        "SELECT o.table_id, t.name FROM orders o INNER JOIN tables_rooms t ON t.id = o.table_id "
        "WHERE o.id = ?1");
    st.bind_all(order_id);
    if (!st.step()) return std::nullopt;
    return std::make_pair(st.int64(0), st.text(1));
}

bool move_table_order(const Db& db, std::int64_t from_table_id, std::int64_t to_table_id,
                      const std::optional<std::vector<std::int64_t>>& order_item_ids) {
    if (from_table_id == to_table_id) return false;
    // The settings lock the connection themselves on a cache miss, so they come first.
    const std::int64_t tax_rate = load_settings(db).tax_rate_percent;
    ConnLock lock = lock_conn(db);
    Connection& conn = *lock;

    std::int64_t source_id = 0;
    std::string source_status, source_server;
    {
        Statement st = conn.prepare(
            "SELECT id, status, server_name FROM orders WHERE table_id = ?1 AND status IN "
            "('open', 'kitchen', 'ready') ORDER BY id DESC LIMIT 1");
        st.bind_all(from_table_id);
        if (!st.step()) return false;
        source_id = st.int64(0);
        source_status = st.text(1);
        source_server = st.text(2);
    }
    std::vector<std::int64_t> lines;
    {
        Statement st = conn.prepare("SELECT id FROM order_items WHERE order_id = ?1");
        st.bind_all(source_id);
        while (st.step()) lines.push_back(st.int64(0));
    }
    // Only the order's own lines count, each once: a repeated id, or the id of a line that is
    // gone from this order (another terminal took it off), must not turn the move of a few
    // lines into the move of the whole order.
    bool any_id = false;
    std::vector<std::int64_t> chosen;
    if (order_item_ids) {
        for (std::int64_t id : *order_item_ids) {
            if (id < 1) continue;
            any_id = true;
            if (std::find(lines.begin(), lines.end(), id) != lines.end() &&
                std::find(chosen.begin(), chosen.end(), id) == chosen.end())
                chosen.push_back(id);
        }
    }
    if (any_id && chosen.empty()) return false;

    if (chosen.empty() || chosen.size() >= lines.size()) {
        Statement st = conn.prepare(
            "SELECT COUNT(*) FROM orders WHERE table_id = ?1 AND status IN ('open', 'kitchen', 'ready')");
        st.bind_all(to_table_id);
        if (st.step() && st.int64(0) > 0) return false;  // a whole order never lands on a busy table
        if (!table_exists(conn, to_table_id)) throw NotFound(kTableNotFound);
        std::string now = util::now_utc_rfc3339();
        // An order the kitchen has seen keeps the table the kitchen knows it by (the first one,
        // over several moves) until its next ticket names the new one.
        return conn.execute(
                   "UPDATE orders SET table_id = ?1, updated_at = ?2, kitchen_moved_from = CASE "
                   "WHEN status = 'open' OR kitchen_moved_from <> '' THEN kitchen_moved_from "
                   "ELSE COALESCE((SELECT name FROM tables_rooms WHERE id = ?4), '') END "
                   "WHERE id = ?3",
                   to_table_id, now, source_id, from_table_id) > 0;
    }

    // Partial move: all or nothing. A line that cannot move (an equal line at another price
    // waits in the target order) rolls back the lines before it and the target order opened for
    // them.
    std::string now = util::now_utc_rfc3339();
    Transaction tx(conn);
    const bool new_target = !find_active_order_id(conn, to_table_id);
    std::int64_t target_id = active_or_new_order(conn, to_table_id, source_status, source_server, now);
    // Lines the kitchen has seen that become an order of their own at the new table: its first
    // ticket says where they came from, as a whole move's does.
    if (new_target && source_status != "open") {
        conn.execute(
            "UPDATE orders SET kitchen_moved_from = (SELECT CASE WHEN s.kitchen_moved_from <> '' "
            "THEN s.kitchen_moved_from ELSE COALESCE(t.name, '') END FROM orders s "
            "LEFT JOIN tables_rooms t ON t.id = s.table_id WHERE s.id = ?2) WHERE id = ?1",
            target_id, source_id);
    }
    int moved = 0;
    for (std::int64_t id : chosen) {
        bool is_comp = false;
        {
            Statement st = conn.prepare(
                "SELECT COALESCE(paid_qty, 0), COALESCE(is_comp, 0) FROM order_items "
                "WHERE id = ?1 AND order_id = ?2");
            st.bind_all(id, source_id);
            if (!st.step()) continue;
            // The money of a line paid by item stays on the source order's payments: moving the
            // line would have the target ask for it again.
            if (st.int64(0) > 0) throw OrderRefused(kPaidLineMoved);
            is_comp = st.flag(1);
        }
        // An equal line on the target (same item, options and comp flag) takes the units.
        if (fold_into_equal_line(conn, id, target_id, is_comp, kLinePricesDiffer,
                                 source_status == "open")) {
            ++moved;
            continue;
        }
        // Lines of an order still 'open' were never sent: in a target in the kitchen they are
        // its next addition.
        moved += conn.execute(
            "UPDATE order_items SET order_id = ?1, "
            "kitchen_sent_qty = CASE WHEN ?4 = 1 THEN 0 ELSE kitchen_sent_qty END, "
            "kitchen_new_qty = CASE WHEN ?4 = 1 THEN 0 ELSE kitchen_new_qty END "
            "WHERE id = ?2 AND order_id = ?3",
            target_id, id, source_id, std::int64_t{source_status == "open" ? 1 : 0});
    }
    if (moved == 0) return false;  // the guard rolls back the target order opened above
    conn.execute("UPDATE orders SET updated_at = ?1 WHERE id IN (?2, ?3)", now, source_id, target_id);
    // What the source already took must still be covered by the lines it keeps, and the target
    // must stay in range with the lines it gains.
    check_order_money(conn, source_id, tax_rate, true);
    check_order_money(conn, target_id, tax_rate, false);
    tx.commit();
    return true;
}

}  // namespace korvel::db
