#include "db/terminal.hpp"

#include <algorithm>

#include "db/cached.hpp"
#include "db/money.hpp"
#include "db/orders.hpp"
#include "db/settings.hpp"
#include "util/time.hpp"
#include "util/text.hpp"
#include "util/trim.hpp"
#include "util/turkish_text.hpp"

namespace korvel::db {

std::int64_t discount_for_percent(double percent, std::int64_t subtotal_cents) {
    double p = std::min(std::max(percent, 0.0), 100.0);
    return round_saturating(p / 100.0 * static_cast<double>(subtotal_cents));
}

std::int64_t tip_for_amount(double amount) {
    return decimal_to_cents(std::max(amount, 0.0));
}

bool change_table_line(const Db& db, std::int64_t table_id, std::int64_t order_item_id,
                       const LineChange& change) {
    // The settings lock the connection themselves on a cache miss, so they come first.
    const std::int64_t tax_rate = load_settings(db).tax_rate_percent;
    ConnLock lock = lock_conn(db);
    Connection& conn = *lock;
    Transaction tx(conn);
    std::int64_t current = 0, order_id = 0;
    {
        Statement st = conn.prepare(
            "SELECT oi.quantity, oi.order_id FROM order_items oi JOIN orders o ON o.id = oi.order_id "
            "WHERE oi.id = ?1 AND o.table_id = ?2 AND o.status IN ('open', 'kitchen', 'ready')");
        st.bind_all(order_item_id, table_id);
        if (!st.step()) return false;
        current = st.int64(0);
        order_id = st.int64(1);
    }
    // A note or a comp flag sent without a quantity (a step, or the flag alone) is applied too:
    // answering ok while leaving the line as it was would tell the waiter it is free when the
    // bill still charges it.
    const std::int64_t quantity =
        change.quantity ? *change.quantity : saturating_add(current, change.delta.value_or(0));
    change_order_line(db, conn, order_item_id, quantity, change.note, change.is_comp);
    // A cut, a removed line or a comp flag must not leave more paid than the order is worth.
    check_order_money(conn, order_id, tax_rate, true);
    tx.commit();
    return true;
}

bool update_order_details(const Db& db, std::int64_t table_id,
                          const records::UpdateOrderMetaReq& change) {
    auto trim_or_empty = [](const std::optional<std::string>& s) {
        return s ? util::trimmed(*s) : std::string();
    };
    std::string guest = trim_or_empty(change.guest_name);
    std::string phone = trim_or_empty(change.customer_phone);
    std::string address = trim_or_empty(change.delivery_address);
    std::string note = trim_or_empty(change.note);
    if (!address.empty() && note.find(address) == std::string::npos) {
        note = note.empty() ? "Adres: " + address : note + " | Adres: " + address;
    }
    const std::int64_t tax_rate = load_settings(db).tax_rate_percent;
    {
        ConnLock lock = lock_conn(db);
        Connection& conn = *lock;
        auto order_id = find_active_order_id(conn, table_id);
        if (!order_id) return false;
        Transaction tx(conn);
        std::optional<std::int64_t> discount, tip;
        if (change.discount_percent) {
            std::vector<MoneyLine> money;
            for (const OrderLine& l : load_order_lines(conn, *order_id))
                money.push_back({l.quantity, l.unit_price_cents, l.is_comp});
            discount = discount_for_percent(*change.discount_percent, lines_subtotal(money));
        }
        if (change.tip_amount) tip = tip_for_amount(*change.tip_amount);
        std::optional<std::string> guest_value;
        if (change.guest_name) guest_value = guest;
        // One statement, so the order never shows half of the change.
        execute_cached(conn,
            "UPDATE orders SET discount_cents = COALESCE(?1, discount_cents), "
            "tip_cents = COALESCE(?2, tip_cents), guest_name = COALESCE(?3, guest_name), "
            "note = ?4, updated_at = ?5 WHERE id = ?6",
            discount, tip, guest_value, note, util::now_utc_rfc3339(), *order_id);
        // A discount or a lower tip must not leave more paid than the order is worth, and a tip
        // must keep the total in range.
        check_order_money(conn, *order_id, tax_rate, change.discount_percent || change.tip_amount);
        // Under the same hold: one lock hand-over less on every details request.
        if (!guest.empty() || !phone.empty() || !address.empty()) {
            try {
                upsert_customer_contact(conn, guest, phone, address);
            } catch (const DbError&) {
                // The order is stored; the customer list only helps the next search.
            }
        }
        tx.commit();
    }
    return true;
}

bool merge_table_orders(const Db& db, std::int64_t from_table_id, std::int64_t to_table_id) {
    if (from_table_id == to_table_id) return false;
    const std::int64_t tax_rate = load_settings(db).tax_rate_percent;
    ConnLock lock = lock_conn(db);
    Connection& conn = *lock;
    auto source = find_active_order_id(conn, from_table_id);
    auto target = find_active_order_id(conn, to_table_id);
    if (!source || !target) return false;

    // One order bills all its lines at one rate. Money taken at one rate keeps it (the order
    // keeps its rate from its first payment), so joining it with a bill at another rate would
    // change what one of the two comes to after a guest has paid into it.
    auto billing = [&](std::int64_t order_id) {
        Statement st = conn.prepare(
            "SELECT tax_rate_percent, EXISTS (SELECT 1 FROM order_payments WHERE order_id = ?1) "
            "FROM orders WHERE id = ?1");
        st.bind_all(order_id);
        st.first_row();
        return std::make_pair(st.optional_int64(0).value_or(tax_rate), st.int64(1) != 0);
    };
    const auto [source_rate, source_paid] = billing(*source);
    const auto [target_rate, target_paid] = billing(*target);
    if (source_rate != target_rate && (source_paid || target_paid)) throw OrderRefused(kTaxRatesDiffer);

    // An order still 'open' has sent the kitchen nothing, so its lines reach a target in the
    // kitchen as the target's next addition.
    const bool source_unsent =
        conn.query_text("SELECT status FROM orders WHERE id = ?1", *source) == "open";
    Transaction tx(conn);
    // Each side's discount and tip as its own bill counts them (the discount held to its own
    // subtotal, a negative tip as none), read before the lines move.
    auto bill_extras = [&](std::int64_t order_id) {
        std::vector<MoneyLine> money;
        for (const OrderLine& l : load_order_lines(conn, order_id))
            money.push_back({l.quantity, l.unit_price_cents, l.is_comp});
        Statement st = conn.prepare("SELECT discount_cents, tip_cents FROM orders WHERE id = ?1");
        st.bind_all(order_id);
        st.first_row();
        return compute_order_money(money, st.int64(0), st.int64(1), 0);
    };
    const OrderMoney from = bill_extras(*source), to = bill_extras(*target);

    for (const OrderLine& l : load_order_lines(conn, *source)) {
        // A line joins the target's equal line (same item, options and comp flag, so a free and
        // a charged line of an item stay two) at the same price, or moves over as it is.
        if (fold_into_equal_line(conn, l.id, *target, l.is_comp, kLinePricesDiffer, source_unsent))
            continue;
        // An order still 'open' has sent the kitchen nothing: its lines are the target's next
        // addition.
        conn.execute(
            "UPDATE order_items SET order_id = ?1, "
            "kitchen_sent_qty = CASE WHEN ?3 = 1 THEN 0 ELSE kitchen_sent_qty END, "
            "kitchen_new_qty = CASE WHEN ?3 = 1 THEN 0 ELSE kitchen_new_qty END WHERE id = ?2",
            *target, l.id, std::int64_t{source_unsent ? 1 : 0});
    }
    conn.execute("UPDATE order_payments SET order_id = ?1 WHERE order_id = ?2", *target, *source);
    // Tabs would go with the source order's cascade; each guest still owes their own.
    conn.execute("UPDATE customer_tabs SET order_id = ?1 WHERE order_id = ?2", *target, *source);
    // The joined bill keeps both tables' tips and discounts, and the rate either side was paid
    // at (the target's first).
    conn.execute(
        "UPDATE orders SET discount_cents = ?1, tip_cents = ?2, updated_at = ?3, "
        "tax_rate_percent = COALESCE(tax_rate_percent, "
        "(SELECT tax_rate_percent FROM orders WHERE id = ?5)) WHERE id = ?4",
        saturating_add(to.discount, from.discount), saturating_add(to.tip, from.tip),
        util::now_utc_rfc3339(), *target, *source);
    conn.execute("DELETE FROM orders WHERE id = ?1", *source);
    // What both paid must still be covered, and the joined order must stay in range.
    check_order_money(conn, *target, tax_rate, true);
    tx.commit();
    return true;
}

bool set_table_reservation(const Db& db, std::int64_t table_id, std::string_view note) {
    ConnLock lock = lock_conn(db);
    return lock->execute("UPDATE tables_rooms SET reserved_note = ?1 WHERE id = ?2", util::trim(note),
                         table_id) > 0;
}

std::vector<CustomerBalance> search_customers(const Db& db, std::string_view text) {
    // Both sides folded with the terminal's Turkish rule: "ismail" finds İsmail, "ışık" Işık.
    // % and _ in the text still act as wildcards.
    std::string pattern = "%" + util::search_fold(util::tidy_name(text)) + "%";
    ConnLock lock = lock_conn(db);
    Statement st = lock->prepare(
        "SELECT id, name, phone, COALESCE(address, ''), COALESCE(stamps, 0) FROM customers "
        "WHERE search_fold(name) LIKE ?1 OR search_fold(phone) LIKE ?1 "
        "OR search_fold(address) LIKE ?1 ORDER BY id DESC LIMIT 12");
    st.bind_all(pattern);
    return map_customer_search_rows(st);
}

}  // namespace korvel::db
