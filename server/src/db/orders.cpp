#include "db/orders.hpp"

#include <algorithm>
#include <ctime>

#include "db/cached.hpp"
#include "db/menu.hpp"
#include "db/money.hpp"
#include "db/printer_settings.hpp"
#include "db/settings.hpp"
#include "util/text.hpp"

namespace korvel::db {
namespace {

constexpr const char* kActiveOrderIdSql =
    "SELECT id FROM orders WHERE table_id = ?1 AND status IN ('open', 'kitchen', 'ready') "
    "ORDER BY id DESC LIMIT 1";

constexpr const char* kOrderLinesSql =
    "SELECT oi.id, oi.menu_item_id, oi.name_snapshot, oi.options_text, oi.item_note, "
    "oi.quantity, oi.unit_price_cents, COALESCE(mi.station, 'Kitchen'), "
    "COALESCE(mi.category, ''), COALESCE(oi.is_comp, 0), COALESCE(oi.paid_qty, 0), "
    "MAX(0, MIN(oi.quantity, COALESCE(oi.kitchen_sent_qty, oi.quantity))), "
    "MAX(0, MIN(oi.quantity, COALESCE(oi.kitchen_new_qty, 0))) "
    "FROM order_items oi LEFT JOIN menu_items mi ON mi.id = oi.menu_item_id "
    "WHERE oi.order_id = ?1 ORDER BY oi.id ASC";

std::vector<MoneyLine> money_lines(const std::vector<OrderLine>& lines) {
    std::vector<MoneyLine> out;
    out.reserve(lines.size());
    for (const auto& l : lines) out.push_back({l.quantity, l.unit_price_cents, l.is_comp});
    return out;
}

// The money rule's figures that the table order and the receipt both carry.
template <class Record>
OrderMoney apply_money(Record& r, std::int64_t stored_discount, std::int64_t stored_tip,
                       std::int64_t tax_rate_percent) {
    OrderMoney m = compute_order_money(money_lines(r.lines), stored_discount, stored_tip, tax_rate_percent);
    r.discount_cents = m.discount;
    r.tip_cents = m.tip;
    r.subtotal_display = format_cents(m.subtotal);
    r.discount_display = format_cents(m.discount);
    r.tip_display = format_cents(m.tip);
    r.tax_display = format_cents(m.tax);
    r.total_display = format_cents(m.total);
    return m;
}

}  // namespace

std::optional<std::int64_t> find_active_order_id(Connection& conn, std::int64_t table_id) {
    Statement st = conn.prepare_cached(kActiveOrderIdSql);
    st.bind_all(table_id);
    if (!st.step()) return std::nullopt;
    return st.int64(0);
}

bool table_exists(Connection& conn, std::int64_t table_id) {
    Statement st = conn.prepare_cached("SELECT 1 FROM tables_rooms WHERE id = ?1");
    st.bind_all(table_id);
    return st.step();
}

std::int64_t active_or_new_order(Connection& conn, std::int64_t table_id, std::string_view status,
                                 std::string_view server_name, const std::string& now) {
    if (auto active = find_active_order_id(conn, table_id)) return *active;
    if (!table_exists(conn, table_id)) throw NotFound(kTableNotFound);
    execute_cached(conn,
        "INSERT INTO orders (table_id, status, server_name, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?4)",
        table_id, status, server_name, now);
    return conn.last_insert_rowid();
}

void check_order_money(Connection& conn, std::int64_t order_id, std::int64_t tax_rate_percent,
                       bool keep_paid) {
    std::int64_t stored_discount = 0, stored_tip = 0;
    {
        Statement st = conn.prepare_cached(
            "SELECT discount_cents, tip_cents, tax_rate_percent FROM orders WHERE id = ?1");
        st.bind_all(order_id);
        if (!st.step()) return;
        stored_discount = st.int64(0);
        stored_tip = st.int64(1);
        // A paid order is checked at the rate it was paid at.
        tax_rate_percent = st.optional_int64(2).value_or(tax_rate_percent);
    }
    // Each line and the running subtotal are checked, so the money rule below never saturates.
    std::vector<MoneyLine> lines;
    std::optional<std::int64_t> subtotal = 0;
    {
        Statement st = conn.prepare_cached(
            "SELECT quantity, unit_price_cents, COALESCE(is_comp, 0) FROM order_items WHERE order_id = ?1");
        st.bind_all(order_id);
        while (st.step()) {
            MoneyLine l{st.int64(0), st.int64(1), st.flag(2)};
            auto line_total = checked_mul(l.quantity, l.unit_price_cents);
            if (!line_total || l.quantity > kMaxAmountCents) throw OrderRefused(kOrderAmountOutOfRange);
            if (!l.is_comp) subtotal = checked_add(*subtotal, *line_total);
            if (!subtotal) throw OrderRefused(kOrderAmountOutOfRange);
            lines.push_back(l);
        }
    }
    if (stored_tip > kMaxAmountCents) throw OrderRefused(kOrderAmountOutOfRange);
    OrderMoney m = compute_order_money(lines, stored_discount, stored_tip, tax_rate_percent);
    if (m.total > kMaxAmountCents || m.total < 0) throw OrderRefused(kOrderAmountOutOfRange);
    if (!keep_paid) return;
    Statement st = conn.prepare_cached(
        "SELECT COALESCE(SUM(amount_cents), 0) FROM order_payments WHERE order_id = ?1");
    st.bind_all(order_id);
    if (m.total < st.first_row().int64(0)) throw OrderRefused(kTotalBelowPaid);
}

std::string local_hm(util::SysTime t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[8];
    std::strftime(buf, sizeof buf, "%H:%M", &tm);
    return buf;
}

std::int64_t happy_hour_price(const PosSettings& s, std::string_view item_category,
                              std::int64_t unit_price, std::string_view now_hm) {
    if (!s.happy_hour_enabled || s.happy_hour_percent <= 0) return unit_price;
    std::string_view start = util::trim(s.happy_hour_start);
    std::string_view end = util::trim(s.happy_hour_end);
    if (!(start <= now_hm && now_hm <= end)) return unit_price;
    std::string_view category = util::trim(s.happy_hour_category);
    if (!category.empty() && util::ascii_lower(category) != util::ascii_lower(util::trim(item_category)))
        return unit_price;
    std::int64_t percent = s.happy_hour_percent < 90 ? s.happy_hour_percent : 90;
    return saturating_mul(100 - percent, unit_price) / 100;
}

void add_order_item(const Db& db, std::int64_t table_id, std::int64_t menu_item_id,
                    std::int64_t quantity, const std::vector<std::int64_t>& option_ids,
                    const std::optional<std::string>& note,
                    const std::optional<std::string>& server_name) {
    if (quantity < 1) return;
    // Settings lock the connection themselves on a cache miss, so they come first. Without
    // them there is simply no happy-hour discount.
    std::optional<PosSettings> settings;
    try {
        settings = load_settings(db);
    } catch (const DbError&) {
    }

    ConnLock lock = lock_conn(db);
    Connection& conn = *lock;
    // The new order, its line, the stock and the stamp land together or not at all.
    Transaction tx(conn);
    auto now_time = std::chrono::system_clock::now();
    std::string now = util::rfc3339_utc(now_time);
    std::string server = server_name ? util::trimmed(*server_name) : std::string();
    if (server.empty()) server = "Cashier";

    // The item and its options are read before an order is opened: an unknown id must not
    // leave an empty order on the table (it would make the table look busy to a whole-order
    // transfer).
    std::string item_name, item_category;
    std::int64_t unit_price = 0;
    {
        Statement st = conn.prepare_cached("SELECT name, price_cents, category FROM menu_items WHERE id = ?1");
        st.bind_all(menu_item_id);
        if (!st.step()) throw NotFound(kMenuItemNotFound);
        item_name = st.text(0);
        unit_price = st.int64(1);
        item_category = st.text(2);
    }

    std::string options_text;
    bool first_option = true;
    for (std::int64_t option_id : option_ids) {
        Statement st = conn.prepare("SELECT name, extra_price_cents FROM menu_option_items WHERE id = ?1");
        st.bind_all(option_id);
        if (!st.step()) continue;
        if (!first_option) options_text += " \xE2\x80\xA2 ";
        first_option = false;
        options_text += st.text(0);
        unit_price = saturating_add(unit_price, st.int64(1));
    }

    std::int64_t order_id = active_or_new_order(conn, table_id, "open", server, now);


    if (settings) unit_price = happy_hour_price(*settings, item_category, unit_price, local_hm(now_time));

    std::string trimmed_note = note ? util::trimmed(*note) : std::string();
    std::optional<std::int64_t> line_id;
    std::int64_t line_quantity = 0, line_taken = 0;
    {
        // An added item is charged: it joins the charged line of the item, never a free one.
        Statement st = conn.prepare_cached(
            "SELECT id, quantity, COALESCE(stock_taken, quantity) FROM order_items "
            "WHERE order_id = ?1 AND menu_item_id = ?2 AND options_text = ?3 AND is_comp = 0");
        st.bind_all(order_id, menu_item_id, options_text);
        if (st.step()) {
            line_id = st.int64(0);
            line_quantity = st.int64(1);
            line_taken = st.int64(2);
        }
    }

    // A failed stock update must not undo the sale; the line then took nothing. What it did
    // take (no more than the stock held) is what a cancel gives back.
    std::int64_t taken = 0;
    try {
        taken = -adjust_stock(db, conn, menu_item_id, -quantity);
    } catch (const DbError&) {
    }
    if (line_id) {
        // An equal line keeps its price, name and comp flag; only the quantity (and a new note)
        // change. The sum is taken here, held at the 64-bit limit: SQLite would turn an
        // overflowing sum into a REAL that no later read of the line accepts.
        std::int64_t merged = saturating_add(line_quantity, quantity);
        std::int64_t merged_taken = saturating_add(line_taken, taken);
        // What the kitchen was sent of the line stays what it was (a line from before that was
        // counted was sent in full): the units added here are the kitchen's next addition.
        if (!trimmed_note.empty()) {
            execute_cached(conn,
                "UPDATE order_items SET quantity = ?1, stock_taken = ?2, item_note = ?3, "
                "kitchen_sent_qty = COALESCE(kitchen_sent_qty, quantity) WHERE id = ?4",
                merged, merged_taken, trimmed_note, *line_id);
        } else {
            execute_cached(conn,
                "UPDATE order_items SET quantity = ?1, stock_taken = ?2, "
                "kitchen_sent_qty = COALESCE(kitchen_sent_qty, quantity) WHERE id = ?3",
                merged, merged_taken, *line_id);
        }
    } else {
        execute_cached(conn,
            "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, options_text, "
            "item_note, unit_price_cents, quantity, stock_taken, kitchen_sent_qty) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0)",
            order_id, menu_item_id, item_name, options_text, trimmed_note, unit_price, quantity, taken);
    }
    check_order_money(conn, order_id, settings ? settings->tax_rate_percent : 0, false);
    execute_cached(conn, "UPDATE orders SET updated_at = ?1 WHERE id = ?2", now, order_id);
    tx.commit();
}

void change_order_line(const Db& db, std::int64_t order_item_id, std::int64_t quantity,
                       const std::optional<std::string>& note, const std::optional<bool>& is_comp) {
    ConnLock lock = lock_conn(db);
    change_order_line(db, *lock, order_item_id, quantity, note, is_comp);
}

void change_order_line(const Db& db, Connection& conn, std::int64_t order_item_id,
                       std::int64_t quantity, const std::optional<std::string>& note,
                       const std::optional<bool>& is_comp) {
    std::string now = util::now_utc_rfc3339();

    std::int64_t menu_item_id = 0, old_quantity = 0, order_id = 0, taken = 0;
    bool was_comp = false;
    {
        Statement st = conn.prepare(
            "SELECT menu_item_id, quantity, order_id, COALESCE(stock_taken, quantity), "
            "COALESCE(is_comp, 0) FROM order_items WHERE id = ?1");
        st.bind_all(order_item_id);
        if (!st.step()) return;  // nothing to change, nothing to stamp
        menu_item_id = st.int64(0);
        old_quantity = st.int64(1);
        order_id = st.int64(2);
        taken = st.int64(3);
        was_comp = st.flag(4);
    }
    std::int64_t new_quantity = quantity >= 1 ? quantity : 0;

    // A growth takes from stock what it holds; a cut gives back only units the line took, and
    // the line keeps as many of those as its new quantity covers (an oversold line gives back
    // nothing for the units that never were in stock).
    std::int64_t keep = taken;
    try {
        if (new_quantity > old_quantity) {
            keep = saturating_sub(taken, adjust_stock(db, conn, menu_item_id,
                                                      -saturating_sub(new_quantity, old_quantity)));
        } else if (new_quantity < old_quantity) {
            keep = std::min(taken, new_quantity);
            if (taken > keep) adjust_stock(db, conn, menu_item_id, taken - keep);
        }
    } catch (const DbError&) {
    }

    // A line cut below what was paid of it by item keeps as paid only the units it still holds;
    // the money stays on the order's payments.
    if (quantity < 1) {
        conn.execute("DELETE FROM order_items WHERE id = ?1", order_item_id);
    } else {
        // The kitchen keeps no more of the line than it now holds, so units added back later
        // reach it again as an addition.
        if (note) {
            conn.execute(
                "UPDATE order_items SET quantity = ?1, stock_taken = ?2, item_note = ?3, "
                "paid_qty = MIN(COALESCE(paid_qty, 0), ?1), "
                "kitchen_sent_qty = MIN(COALESCE(kitchen_sent_qty, quantity), ?1), "
                "kitchen_new_qty = MIN(kitchen_new_qty, ?1) WHERE id = ?4",
                new_quantity, keep, util::trimmed(*note), order_item_id);
        } else {
            conn.execute("UPDATE order_items SET quantity = ?1, stock_taken = ?2, "
                         "paid_qty = MIN(COALESCE(paid_qty, 0), ?1), "
                         "kitchen_sent_qty = MIN(COALESCE(kitchen_sent_qty, quantity), ?1), "
                         "kitchen_new_qty = MIN(kitchen_new_qty, ?1) WHERE id = ?3",
                         new_quantity, keep, order_item_id);
        }
        // The order holds one free and one charged line per item and options: a line that
        // changes sides joins the line already there.
        if (is_comp && *is_comp != was_comp &&
            !fold_into_equal_line(conn, order_item_id, order_id, *is_comp, kEqualLinePriceDiffers)) {
            conn.execute("UPDATE order_items SET is_comp = ?1 WHERE id = ?2", *is_comp, order_item_id);
        }
    }
    conn.execute("UPDATE orders SET updated_at = ?1 WHERE id = ?2", now, order_id);
}

bool fold_into_equal_line(Connection& conn, std::int64_t line_id, std::int64_t order_id,
                          bool is_comp, const char* price_refusal, bool unsent) {
    std::int64_t price = 0, quantity = 0, paid = 0, taken = 0, sent = 0, fresh = 0;
    std::optional<std::int64_t> equal;
    std::int64_t equal_price = 0, equal_quantity = 0, equal_paid = 0, equal_taken = 0;
    {
        Statement st = conn.prepare(
            "SELECT e.id, e.unit_price_cents, e.quantity, COALESCE(e.paid_qty, 0), "
            "COALESCE(e.stock_taken, e.quantity), l.unit_price_cents, l.quantity, "
            "COALESCE(l.paid_qty, 0), COALESCE(l.stock_taken, l.quantity), "
            "COALESCE(l.kitchen_sent_qty, l.quantity), l.kitchen_new_qty "
            "FROM order_items l JOIN order_items e ON e.menu_item_id = l.menu_item_id "
            "AND e.options_text = l.options_text "
            "WHERE l.id = ?1 AND e.order_id = ?2 AND COALESCE(e.is_comp, 0) = ?3 AND e.id <> l.id");
        st.bind_all(line_id, order_id, is_comp);
        if (!st.step()) return false;
        equal = st.int64(0);
        equal_price = st.int64(1);
        equal_quantity = st.int64(2);
        equal_paid = st.int64(3);
        equal_taken = st.int64(4);
        price = st.int64(5);
        quantity = st.int64(6);
        paid = st.int64(7);
        taken = st.int64(8);
        if (!unsent) {
            sent = st.int64(9);
            fresh = st.int64(10);
        }
    }
    if (equal_price != price) throw OrderRefused(price_refusal);
    // The sums are taken here, held at the 64-bit limit (the money check that follows a fold
    // refuses them): SQLite would turn an overflowing sum into a REAL.
    const std::int64_t joined = saturating_add(equal_quantity, quantity);
    conn.execute("DELETE FROM order_items WHERE id = ?1", line_id);
    // SET reads the old row: the equal line's own sent count is taken before its quantity grows.
    conn.execute("UPDATE order_items SET quantity = ?1, paid_qty = ?2, stock_taken = ?3, "
                 "kitchen_sent_qty = COALESCE(kitchen_sent_qty, quantity) + ?5, "
                 "kitchen_new_qty = kitchen_new_qty + ?6 WHERE id = ?4",
                 joined, std::min(joined, saturating_add(equal_paid, paid)),
                 saturating_add(equal_taken, taken), *equal, sent, fresh);
    return true;
}

std::vector<OrderLine> load_order_lines(Connection& conn, std::int64_t order_id) {
    std::vector<OrderLine> lines;
    Statement st = conn.prepare_cached(kOrderLinesSql);
    st.bind_all(order_id);
    while (st.step()) {
        OrderLine l;
        l.id = st.int64(0);
        l.menu_item_id = st.int64(1);
        l.name = st.text(2);
        l.options_text = st.text(3);
        l.item_note = st.text(4);
        l.quantity = st.int64(5);
        l.unit_price_cents = st.int64(6);
        l.station = st.text(7);
        l.category = st.text(8);
        l.is_comp = st.flag(9);
        l.paid_qty = st.int64(10);
        l.kitchen_sent_qty = st.int64(11);
        l.kitchen_new_qty = st.int64(12);
        l.unit_price_display = format_cents(l.unit_price_cents);
        l.line_total_display = format_cents(l.is_comp ? 0 : saturating_mul(l.quantity, l.unit_price_cents));
        lines.push_back(std::move(l));
    }
    return lines;
}

TableOrder load_table_order(const Db& db, std::int64_t table_id) {
    PosSettings settings = load_settings(db);
    ConnLock lock = lock_conn(db);
    Connection& conn = *lock;

    TableOrder t;
    t.tax_rate_percent = settings.tax_rate_percent;
    t.currency_symbol = settings.currency_symbol;
    std::int64_t stored_discount = 0, stored_tip = 0;
    {
        Statement st = conn.prepare(
            "SELECT id, status, discount_cents, tip_cents, guest_name, note, server_name, "
            "tax_rate_percent FROM orders "
            "WHERE table_id = ?1 AND status IN ('open', 'kitchen', 'ready') ORDER BY id DESC LIMIT 1");
        st.bind_all(table_id);
        if (st.step()) {
            t.order_id = st.int64(0);
            t.status = st.text(1);
            stored_discount = st.int64(2);
            stored_tip = st.int64(3);
            t.guest_name = st.text(4);
            t.note = st.text(5);
            t.server_name = st.text(6);
            t.tax_rate_percent = st.optional_int64(7).value_or(t.tax_rate_percent);
        }
    }
    if (t.order_id != 0) {
        t.lines = load_order_lines(conn, t.order_id);
        Statement st = conn.prepare(
            "SELECT COALESCE(SUM(amount_cents), 0) FROM order_payments WHERE order_id = ?1");
        st.bind_all(t.order_id);
        if (st.step()) t.paid_cents = st.int64(0);
    }
    OrderMoney m = apply_money(t, stored_discount, stored_tip, t.tax_rate_percent);
    t.paid_display = format_cents(t.paid_cents);
    t.remaining_display = format_cents(remaining_cents(m.total, t.paid_cents));
    return t;
}

std::optional<ReceiptOrder> load_receipt_order(const Db& db, std::int64_t order_id) {
    PosSettings settings = load_settings(db);
    PrinterSettings printer = load_printer_settings(db);
    ConnLock lock = lock_conn(db);
    Connection& conn = *lock;

    ReceiptOrder r;
    r.order_id = order_id;
    std::int64_t stored_discount = 0, stored_tip = 0;
    {
        Statement st = conn.prepare(
            "SELECT t.name, o.server_name, o.guest_name, o.status, o.payment_method, "
            "o.discount_cents, o.tip_cents, o.note, o.updated_at, o.tax_rate_percent FROM orders o "
            "INNER JOIN tables_rooms t ON t.id = o.table_id WHERE o.id = ?1");
        st.bind_all(order_id);
        if (!st.step()) return std::nullopt;
        r.table_name = st.text(0);
        r.server_name = st.text(1);
        r.guest_name = st.text(2);
        r.status = st.text(3);
        r.payment_method = st.text(4);
        stored_discount = st.int64(5);
        stored_tip = st.int64(6);
        r.note = st.text(7);
        r.updated_at = st.text(8);
        r.tax_rate_percent = st.optional_int64(9).value_or(settings.tax_rate_percent);
    }
    r.lines = load_order_lines(conn, order_id);
    apply_money(r, stored_discount, stored_tip, r.tax_rate_percent);
    r.venue_name = settings.venue_name;
    r.currency_symbol = settings.currency_symbol;
    r.receipt_footer = settings.receipt_footer;
    r.paper_width = printer.paper_width;
    return r;
}

std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> line_item_triples(
    const std::vector<OrderLine>& lines) {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> out;
    out.reserve(lines.size());
    for (const auto& l : lines) out.emplace_back(l.menu_item_id, l.quantity, l.unit_price_cents);
    return out;
}

}  // namespace korvel::db
