#include "db/order_payment.hpp"

#include <algorithm>

#include "db/cached.hpp"
#include "db/menu.hpp"
#include "db/money.hpp"
#include "db/orders.hpp"
#include "db/reference.hpp"
#include "db/tabs.hpp"
#include "util/lookalike.hpp"
#include "util/time.hpp"
#include "util/trim.hpp"
#include "util/turkish_text.hpp"
#include "util/uuid.hpp"

namespace korvel::db {
namespace {

constexpr const char* kPaymentsOfOrderSql =
    "SELECT payment_method, amount_cents FROM order_payments WHERE order_id = ?1 ORDER BY id ASC";

std::vector<PaymentPair> order_payments(Connection& conn, std::int64_t order_id) {
    Statement st = conn.prepare_cached(kPaymentsOfOrderSql);
    st.bind_all(order_id);
    return collect_order_payments(st);
}

// Ends the open tabs of an order whose sale is reversed (refund, void): the status leaves
// 'open', so nothing more is owed; the tab keeps the amount it was opened for, so the tabs list
// still shows what the guest once owed beside the reversal. Each tab queues the "tab_opened"
// event that every rewrite of a tab sends, with what is left of it to the cloud: what was
// already paid back.
void cancel_order_tabs(Connection& conn, std::int64_t order_id) {
    struct OpenTab {
        std::int64_t id = 0, paid = 0;
        std::string uid, customer, phone, table_name;
    };
    std::vector<OpenTab> tabs;
    {
        Statement st = conn.prepare(
            "SELECT t.id, t.paid_cents, t.tab_uid, COALESCE(c.name, ''), COALESCE(c.phone, ''), "
            "COALESCE(t.table_name, '') FROM customer_tabs t "
            "LEFT JOIN customers c ON c.id = t.customer_id "
            "WHERE t.order_id = ?1 AND t.status = 'open' ORDER BY t.id ASC");
        st.bind_all(order_id);
        while (st.step())
            tabs.push_back({st.int64(0), st.int64(1), st.optional_text(2).value_or(""), st.text(3),
                            st.text(4), st.text(5)});
    }
    if (tabs.empty()) return;
    const std::string now = util::now_utc_rfc3339();
    for (OpenTab& t : tabs) {
        if (t.uid.empty()) t.uid = util::new_uuid_v4();
        conn.execute(
            "UPDATE customer_tabs SET tab_uid = ?1, status = 'cancelled', settled_at = ?2 WHERE id = ?3",
            t.uid, now, t.id);
        TabOpenedPayload payload;
        payload.amount_cents = t.paid;
        payload.customer_name = t.customer.empty() ? std::string(kDefaultCustomerName) : t.customer;
        payload.customer_phone = t.phone;
        payload.tab_uid = t.uid;
        payload.table_name = t.table_name;
        queue_outbox_event(conn, OutboxEventType::tab_opened, to_json(payload), now);
    }
}

// Length of the blank (UTF-8) starting at s[i], or 0: ASCII space, the no-break, typographic,
// narrow, ideographic and zero-width spaces and the byte order mark. A paste or a phone keyboard
// gives these where staff see an ordinary space.
std::size_t blank_at(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    const unsigned char c = at(0), d = at(1), e = at(2);
    if (c == ' ') return 1;
    if (c == 0xC2 && d == 0xA0) return 2;                                         // U+00A0
    if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;                            // U+1680
    if (c == 0xE2 && d == 0x80 && ((e >= 0x80 && e <= 0x8D) || e == 0xAF)) return 3;  // U+2000..200D, 202F
    if (c == 0xE2 && d == 0x81 && (e == 0x9F || e == 0xA0)) return 3;            // U+205F, U+2060
    if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;                            // U+3000
    if (c == 0xEF && d == 0xBB && e == 0xBF) return 3;                            // U+FEFF
    return 0;
}

// The text with every run of blanks made one ASCII space and none at either end.
std::string single_blanks(std::string_view s) {
    std::string out;
    bool pending = false;
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t n = blank_at(s, i)) {
            pending = !out.empty();
            i += n;
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += s[i++];
    }
    return out;
}

}  // namespace

bool is_open_account_method(std::string_view method) {
    static const std::string kFolded = util::turkish_fold(kOpenAccountMethod);
    return util::turkish_fold(single_blanks(util::trim(method))) == kFolded;
}

bool reads_as_open_account(std::string_view name) {
    static const std::string kPlain = util::ascii_spelling(kOpenAccountMethod);
    static const std::string kBare =
        util::turkish_fold(util::without_blanks_and_punctuation(kOpenAccountMethod));
    if (is_open_account_method(name) || util::ascii_spelling(single_blanks(util::trim(name))) == kPlain)
        return true;
    // A cashier reads "Açık-Hesap" or "Açıkhesap" as the open account just as well.
    const std::string bare = util::turkish_fold(util::without_blanks_and_punctuation(name));
    return bare == kBare || util::ascii_spelling(bare) == util::ascii_spelling(kBare) ||
           util::look_alike(bare, kBare);
}

std::optional<MethodNameRefusal> payment_method_name_refusal(std::string_view name,
                                                             const std::vector<std::string>& existing) {
    if (util::has_control_chars(name))
        return MethodNameRefusal{"Ödeme yöntemi adı satır sonu veya kontrol karakteri içeremez.",
                                 "A payment method name cannot hold a line break or a control character."};
    if (util::has_invisible_chars(name))
        return MethodNameRefusal{
            "Ödeme yöntemi adı görünmeyen veya yazı yönünü değiştiren karakter içeremez.",
            "A payment method name cannot hold a character that shows nothing or turns the text around."};
    if (reads_as_open_account(name) && name != kOpenAccountMethod)
        return MethodNameRefusal{
            "\"" + std::string(name) + "\" Açık Hesap ile karışır; başka bir ad seçin.",
            "\"" + std::string(name) + "\" reads as the open account (Açık Hesap); choose another name."};
    std::vector<std::string> others = existing;
    others.emplace_back("Cash");
    others.emplace_back("Card");
    if (std::find(others.begin(), others.end(), name) != others.end()) return std::nullopt;
    // Another letter case is no look-alike: "multinet" beside "Multinet" reads as another name.
    for (const std::string& other : others) {
        const std::string_view o = util::trim(other);
        if (util::look_alike(name, o))
            return MethodNameRefusal{
                "\"" + std::string(name) + "\" mevcut \"" + std::string(o) +
                    "\" yöntemiyle karışır; başka bir ad seçin.",
                "\"" + std::string(name) + "\" reads as the existing method \"" + std::string(o) +
                    "\"; choose another name."};
    }
    return std::nullopt;
}

namespace {

std::vector<PaymentPair> hand_back_rows(Statement& st) {
    std::vector<PaymentPair> out;
    for (const PaymentPair& p : collect_order_payments(st)) {
        if (is_open_account_method(p.method)) continue;
        auto same = std::find_if(out.begin(), out.end(), [&](const PaymentPair& o) { return o.method == p.method; });
        if (same == out.end())
            out.push_back(p);
        else
            same->amount_cents = saturating_add(same->amount_cents, p.amount_cents);
    }
    return out;
}

}  // namespace

std::vector<PaymentPair> refund_hand_back(const Db& db, std::int64_t order_id) {
    auto conn = lock_conn(db);
    Statement st = conn->prepare(
        "SELECT p.payment_method, p.amount_cents FROM order_payments p JOIN orders o ON o.id = p.order_id "
        "WHERE o.id = ?1 AND o.status = 'refunded' ORDER BY p.id ASC");
    st.bind_all(order_id);
    return hand_back_rows(st);
}

std::vector<PaymentPair> closed_order_hand_back(Connection& conn, std::int64_t order_id) {
    Statement st = conn.prepare(
        "SELECT p.payment_method, p.amount_cents FROM order_payments p JOIN orders o ON o.id = p.order_id "
        "WHERE o.id = ?1 AND o.status = 'closed' ORDER BY p.id ASC");
    st.bind_all(order_id);
    return hand_back_rows(st);
}

std::vector<PaymentPair> void_hand_back(const Db& db, std::int64_t table_id, std::string_view voided_at) {
    auto conn = lock_conn(db);
    Statement st = conn->prepare(
        "SELECT p.payment_method, p.amount_cents FROM order_payments p JOIN orders o ON o.id = p.order_id "
        "WHERE o.table_id = ?1 AND o.status = 'voided' AND o.updated_at = ?2 ORDER BY p.id ASC");
    st.bind_all(table_id, voided_at);
    return hand_back_rows(st);
}

std::optional<std::string> resolve_payment_method(const Db& db, std::string_view sent) {
    if (is_open_account_method(sent)) return std::string(kOpenAccountMethod);
    const std::string wanted = util::turkish_fold(util::trim(sent));
    if (wanted.empty()) return std::nullopt;
    bool cash_listed = false, card_listed = false;
    for (const PaymentMethod& m : list_payment_methods(db)) {
        const std::string name = util::turkish_fold(util::trim(m.name));
        cash_listed = cash_listed || name == "cash";
        card_listed = card_listed || name == "card";
        if (m.active && name == wanted) return m.name;
    }
    if (wanted == "cash" && !cash_listed) return std::string("Cash");
    if (wanted == "card" && !card_listed) return std::string("Card");
    return std::nullopt;
}

std::string joined_payment_methods(const std::vector<PaymentPair>& payments,
                                   std::string_view fallback) {
    std::vector<std::string_view> seen;
    std::string out;
    for (const auto& p : payments) {
        if (std::find(seen.begin(), seen.end(), p.method) != seen.end()) continue;
        if (!seen.empty()) out += " + ";
        out += p.method;
        seen.push_back(p.method);
    }
    return seen.empty() ? std::string(fallback) : out;
}

namespace {

// The order's open tab for the guest of an open-account payment, on the payment's own lock hold
// and transaction: what the order has taken on account, less what its other open tabs owe.
void write_open_account_tab(Connection& conn, std::int64_t order_id, const std::string& table_name,
                            const PaymentRequest& request, std::string_view utc_now,
                            PaymentResult& r) {
    const std::int64_t customer_id =
        find_or_create_customer(conn, request.customer_name, request.customer_phone);
    // The same rule that sent the payment here decides what counts as open-account money, so a
    // differently spelt "Açık Hesap" is billed, and cash taken on the same order is not.
    std::int64_t on_account = 0;
    for (const auto& p : order_payments(conn, order_id)) {
        if (is_open_account_method(p.method)) on_account = saturating_add(on_account, p.amount_cents);
    }

    // Several guests may each put part of one order on account (or two tabbed tables were
    // merged): every other open tab keeps what it owes, and this customer's tab owes the rest,
    // so the order's tabs together never owe more than its open-account money.
    std::optional<std::int64_t> tab_id;
    std::string tab_uid;
    std::int64_t tab_paid = 0, others_owe = 0;
    {
        Statement st = conn.prepare(
            "SELECT id, tab_uid, customer_id, amount_cents, paid_cents FROM customer_tabs "
            "WHERE order_id = ?1 AND status = 'open' ORDER BY id ASC");
        st.bind_all(order_id);
        while (st.step()) {
            if (!tab_id && st.int64(2) == customer_id) {
                tab_id = st.int64(0);
                tab_uid = st.optional_text(1).value_or("");
                tab_paid = st.int64(4);
            } else {
                others_owe = saturating_add(others_owe, remaining_cents(st.int64(3), st.int64(4)));
            }
        }
    }
    const std::int64_t owed = remaining_cents(on_account, others_owe);
    if (owed < 1) return;
    const std::int64_t amount = saturating_add(tab_paid, owed);

    if (tab_uid.empty()) tab_uid = util::new_uuid_v4();
    if (tab_id) {
        conn.execute("UPDATE customer_tabs SET amount_cents = ?1, tab_uid = ?2 WHERE id = ?3", amount,
                     tab_uid, *tab_id);
    } else {
        conn.execute(
            "INSERT INTO customer_tabs (tab_uid, customer_id, order_id, table_name, amount_cents, "
            "paid_cents, status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, 'open', ?6)",
            tab_uid, customer_id, order_id, table_name, amount, utc_now);
    }

    TabOpenedPayload payload;
    payload.amount_cents = amount;
    // The name as the customer row holds it, so the other installations find the same guest.
    std::string name = util::tidy_name(request.customer_name);
    payload.customer_name = name.empty() ? std::string(kDefaultCustomerName) : std::move(name);
    payload.customer_phone = std::string(util::trim(request.customer_phone));
    payload.tab_uid = tab_uid;
    payload.table_name = table_name;
    queue_outbox_event(conn, OutboxEventType::tab_opened, to_json(payload), utc_now);
    r.tab_uid = std::move(tab_uid);
}

}  // namespace

std::optional<PaymentResult> pay_table_order(const Db& db, std::int64_t table_id,
                                             const PaymentRequest& request,
                                             std::int64_t venue_tax_rate_percent,
                                             std::string_view now, std::string_view utc_now) {
    auto conn = lock_conn(db);
    Transaction tx(*conn);
    const std::string& method = request.method;

    PaymentResult r;
    std::string table_name;
    std::int64_t stored_discount = 0, stored_tip = 0;
    {
        Statement st = conn->prepare_cached(
            "SELECT o.id, t.name, o.discount_cents, o.tip_cents, o.tax_rate_percent FROM orders o "
            "JOIN tables_rooms t ON t.id = o.table_id "
            "WHERE o.table_id = ?1 AND o.status IN ('open', 'kitchen', 'ready') "
            "ORDER BY o.id DESC LIMIT 1");
        st.bind_all(table_id);
        if (!st.step()) return std::nullopt;
        r.order_id = st.int64(0);
        table_name = st.text(1);
        stored_discount = st.int64(2);
        stored_tip = st.int64(3);
        r.tax_rate_percent = st.optional_int64(4).value_or(venue_tax_rate_percent);
    }

    std::vector<OrderLine> lines = load_order_lines(*conn, r.order_id);
    // A split by item pays for the lines the screen showed. A line another terminal has moved
    // to another table since is not on this order any more: its amount would pay this order's
    // other lines instead, so the payment waits for a screen that shows the order as it is.
    for (const auto& it : request.items) {
        if (it.order_item_id < 1 || it.qty < 1) continue;
        if (std::none_of(lines.begin(), lines.end(),
                         [&](const OrderLine& l) { return l.id == it.order_item_id; }))
            throw OrderChanged();
    }
    std::vector<MoneyLine> money;
    money.reserve(lines.size());
    for (const auto& l : lines) money.push_back({l.quantity, l.unit_price_cents, l.is_comp});
    OrderMoney m = compute_order_money(money, stored_discount, stored_tip, r.tax_rate_percent);
    // An order past the largest amount (written before lines were checked) is not paid at the
    // 64-bit limit.
    if (m.total > kMaxAmountCents) throw OrderRefused(kOrderAmountOutOfRange);

    std::int64_t paid = 0;
    {
        Statement st = conn->prepare_cached(
            "SELECT COALESCE(SUM(amount_cents), 0) FROM order_payments WHERE order_id = ?1");
        st.bind_all(r.order_id);
        paid = st.first_row().int64(0);
    }
    // Paid before the order kept its rate (at a higher rate than the one now set), the payments
    // may be more than the order comes to: closing it would record a total below its payments.
    if (paid > m.total) throw OrderRefused(kPaidAboveTotal);
    std::int64_t rest = saturating_sub(m.total, paid);
    if (request.shown &&
        ((request.shown->total_cents && *request.shown->total_cents != m.total) ||
         (request.shown->remaining_cents &&
          *request.shown->remaining_cents != std::max<std::int64_t>(rest, 0))))
        throw OrderChanged();
    std::int64_t amount = request.amount_cents
                              ? std::min(*request.amount_cents, std::max<std::int64_t>(rest, 0))
                              : rest;
    if (amount >= 1) {
        execute_cached(*conn,
                   "INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
                   "VALUES (?1, ?2, ?3, ?4)",
                   r.order_id, method, amount, now);
        r.recorded_cents = amount;
    }
    std::int64_t remaining = saturating_sub(rest, r.recorded_cents);

    if (remaining >= 1) {
        // Money taken is never repriced: from its first payment on the order keeps its rate.
        execute_cached(*conn,
                       "UPDATE orders SET updated_at = ?1, "
                       "tax_rate_percent = CASE WHEN ?2 THEN ?3 ELSE tax_rate_percent END WHERE id = ?4",
                       now, r.recorded_cents > 0, r.tax_rate_percent, r.order_id);
        r.remaining_cents = remaining;
    } else {
        std::vector<PaymentPair> payments = order_payments(*conn, r.order_id);
        std::string method_text = joined_payment_methods(payments, method);
        execute_cached(*conn,
                   "UPDATE orders SET status = 'closed', payment_method = ?1, discount_cents = ?2, "
                   "total_cents = ?3, updated_at = ?4, tax_rate_percent = ?5 WHERE id = ?6",
                   method_text, m.discount, m.total, now, r.tax_rate_percent, r.order_id);

        OrderClosedPayload payload;
        payload.discount_cents = m.discount;
        for (const auto& l : lines) payload.lines.push_back({l.menu_item_id, l.quantity, l.unit_price_cents});
        payload.payment_method = method_text;
        payload.order_id = r.order_id;
        payload.payments = std::move(payments);
        payload.table_name = table_name;
        payload.total_cents = m.total;
        queue_outbox_event(*conn, OutboxEventType::order_closed, to_json(payload), now);
        r.closed = true;
        r.remaining_cents = 0;
    }

    for (const auto& it : request.items) {
        if (it.order_item_id < 1 || it.qty < 1) continue;
        conn->execute(
            "UPDATE order_items SET paid_qty = MIN(quantity, COALESCE(paid_qty, 0) + ?1) "
            "WHERE id = ?2 AND order_id = ?3",
            it.qty, it.order_item_id, r.order_id);
    }

    if (is_open_account_method(method))
        write_open_account_tab(*conn, r.order_id, table_name, request, utc_now, r);
    tx.commit();
    return r;
}

std::optional<PaymentResult> record_payment(const Db& db, std::int64_t table_id,
                                            std::string_view method,
                                            std::optional<std::int64_t> amount_cents,
                                            std::int64_t venue_tax_rate_percent, std::string_view now) {
    PaymentRequest request;
    request.method = std::string(method);
    request.amount_cents = amount_cents;
    return pay_table_order(db, table_id, request, venue_tax_rate_percent, now, util::now_utc_rfc3339());
}

bool refund_closed_order(const Db& db, std::int64_t order_id, std::string_view now) {
    auto conn = lock_conn(db);
    Transaction tx(*conn);
    std::int64_t total = 0;
    {
        Statement st = conn->prepare("SELECT total_cents FROM orders WHERE id = ?1 AND status = 'closed'");
        st.bind_all(order_id);
        if (!st.step()) return false;
        total = st.int64(0);
    }
    std::vector<PaymentPair> payments = order_payments(*conn, order_id);
    int changed = conn->execute(
        "UPDATE orders SET status = 'refunded', updated_at = ?1 WHERE id = ?2 AND status = 'closed'",
        now, order_id);
    if (changed == 0) return false;
    cancel_order_tabs(*conn, order_id);
    OrderRefundedPayload payload;
    payload.order_id = order_id;
    payload.payments = std::move(payments);
    payload.refunded_at = std::string(now);
    payload.total_cents = total;
    queue_outbox_event(*conn, OutboxEventType::order_refunded, to_json(payload), now);
    tx.commit();
    return true;
}

int void_table_orders(const Db& db, std::int64_t table_id, std::string_view reason,
                      std::string_view now) {
    auto conn = lock_conn(db);
    Transaction tx(*conn);
    // Each line gives back what it took from stock, never units it was sold beyond it.
    std::vector<std::pair<std::int64_t, std::int64_t>> returns;
    {
        Statement st = conn->prepare(
            "SELECT oi.menu_item_id, COALESCE(oi.stock_taken, oi.quantity) FROM order_items oi "
            "JOIN orders o ON o.id = oi.order_id "
            "WHERE o.table_id = ?1 AND o.status IN ('open', 'kitchen', 'ready')");
        st.bind_all(table_id);
        while (st.step()) returns.emplace_back(st.int64(0), st.int64(1));
    }
    std::vector<std::int64_t> voided;
    {
        Statement st = conn->prepare(
            "SELECT id FROM orders WHERE table_id = ?1 AND status IN ('open', 'kitchen', 'ready')");
        st.bind_all(table_id);
        while (st.step()) voided.push_back(st.int64(0));
    }
    int n = conn->execute(
        "UPDATE orders SET status = 'voided', void_reason = ?1, updated_at = ?2 "
        "WHERE table_id = ?3 AND status IN ('open', 'kitchen', 'ready')",
        reason, now, table_id);
    if (n == 0) return 0;
    for (std::int64_t order_id : voided) cancel_order_tabs(*conn, order_id);
    for (const auto& [item, qty] : returns) {
        try {
            adjust_stock(db, *conn, item, qty);
        } catch (const DbError&) {
            // One item's stock must not keep the order from being voided.
        }
    }
    tx.commit();
    return n;
}

}  // namespace korvel::db
