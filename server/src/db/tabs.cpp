/*
 * Finds or creates customers by folded name or phone, reports what they owe on open tabs, and
 * reads payment rows. The overloads that take a Db lock the connection and hand over to the ones
 * taking a Connection, which rely on the caller's lock and so can run inside its transaction. The
 * list functions pass a prepared statement to a map_ function that reads columns by position, so a
 * SELECT and its reader must change together. Those readers let a DbError through rather than
 * return a partial list, while the collect_ functions swallow it and keep what they could read.
 */
#include "db/tabs.hpp"

#include "db/money.hpp"
#include "db/name_fold.hpp"
#include "db/order_payment.hpp"
#include "util/trim.hpp"
#include "util/turkish_text.hpp"
#include "util/time.hpp"

namespace korvel::db {
namespace {

// The name as typed, tidied (util::tidy_name) so that one guest typed with a double blank or
// a zero-width space is still one customer.
std::string customer_name_or_default(std::string_view name) {
    std::string t = util::tidy_name(name);
    return t.empty() ? std::string(kDefaultCustomerName) : t;
}

std::optional<std::int64_t> first_id(Statement& st) {
    if (!st.step()) return std::nullopt;
    return st.int64(0);
}

// Updates whose outcome the caller does not depend on: the customer is found either way.
void try_execute(Connection& conn, std::string_view sql, std::string_view value, std::int64_t id) {
    try {
        conn.execute(sql, value, id);
    } catch (const DbError&) {
    }
}

}  // namespace

// The lock is held until the inner call returns, so the lookup and the insert are one step for
// other users of the connection; otherwise two requests could both miss a new name and each insert
// it.
std::int64_t find_or_create_customer(const Db& db, std::string_view name, std::string_view phone) {
    auto conn = lock_conn(db);
    return find_or_create_customer(*conn, name, phone);
}

std::int64_t find_or_create_customer(Connection& conn, std::string_view name, std::string_view phone) {
    std::string n = customer_name_or_default(name);
    std::string_view p = util::trim(phone);
    std::optional<std::int64_t> found;
    {
        Statement st = conn.prepare(
            "SELECT id FROM customers WHERE " KORVEL_CUSTOMER_NAME_IS("?1") " ORDER BY id ASC LIMIT 1");
        st.bind_all(n);
        found = first_id(st);
    }
    if (found) {
        // The phone = '' condition sits in the UPDATE itself, so a stored number survives: with
        // 555 on record, a call with 777 changes nothing and still returns the id.
        if (!p.empty())
            try_execute(conn, "UPDATE customers SET phone = ?1 WHERE id = ?2 AND phone = ''", p,
                        *found);
        return *found;
    }
    conn.execute("INSERT INTO customers (name, phone, created_at) VALUES (?1, ?2, ?3)", n, p,
                 util::now_utc_rfc3339());
    // Must directly follow the INSERT under the same lock, as another insert on this connection
    // would replace the value.
    return conn.last_insert_rowid();
}

std::int64_t upsert_customer_contact(const Db& db, std::string_view name, std::string_view phone,
                                     std::string_view address) {
    auto conn = lock_conn(db);
    return upsert_customer_contact(*conn, name, phone, address);
}

std::int64_t upsert_customer_contact(Connection& conn, std::string_view name, std::string_view phone,
                                     std::string_view address) {
    std::string n = customer_name_or_default(name);
    std::string_view p = util::trim(phone);
    std::string_view a = util::trim(address);
    std::optional<std::int64_t> found;
    // The phone takes part in the match only when given. Compared while empty, it would match
    // every customer stored without one, and the lowest id among them would be taken for this
    // guest.
    if (!p.empty()) {
        Statement st = conn.prepare_cached(
            "SELECT id FROM customers WHERE phone = ?1 OR " KORVEL_CUSTOMER_NAME_IS("?2") " "
            "ORDER BY id ASC LIMIT 1");
        // Either match is enough and the lowest id wins, so an older name match beats a newer
        // phone match: if id 3 has the name and id 7 the phone, 3 is returned and gets the phone
        // below.
        st.bind_all(p, n);
        found = first_id(st);
    } else {
        // The order details of every table with a guest name pass here.
        Statement st = conn.prepare_cached(
            "SELECT id FROM customers WHERE " KORVEL_CUSTOMER_NAME_IS("?1") " ORDER BY id ASC LIMIT 1");
        st.bind_all(n);
        found = first_id(st);
    }
    if (found) {
        // Two separate updates, so a failure to store the phone does not keep the address from
        // being stored.
        if (!p.empty()) try_execute(conn, "UPDATE customers SET phone = ?1 WHERE id = ?2", p, *found);
        if (!a.empty())
            try_execute(conn, "UPDATE customers SET address = ?1 WHERE id = ?2", a, *found);
        return *found;
    }
    conn.execute(
        "INSERT INTO customers (name, phone, address, created_at) VALUES (?1, ?2, ?3, ?4)", n, p,
        a, util::now_utc_rfc3339());
    return conn.last_insert_rowid();
}

GuestContact guest_contact(const Db& db, std::string_view guest_name) {
    GuestContact out;
    const std::string name = util::tidy_name(guest_name);
    // A blank name returns before the default name could come into play, so an unnamed guest is
    // not shown the contact details of the shared default customer.
    if (name.empty()) return out;
    auto conn = lock_conn(db);
    Statement st = conn->prepare(
        "SELECT phone, COALESCE(address, '') FROM customers WHERE " KORVEL_CUSTOMER_NAME_IS("?1") " "
        "ORDER BY id ASC LIMIT 1");
    st.bind_all(name);
    if (st.step()) {
        out.phone = st.text(0);
        out.address = st.text(1);
    }
    return out;
}

namespace {

// id, name, phone and address, the first four columns of both customer row readers.
CustomerBalance read_customer(const Statement& rows) {
    CustomerBalance c;
    c.id = rows.int64(0);
    c.name = rows.text(1);
    c.phone = rows.text(2);
    c.address = rows.text(3);
    return c;
}

}  // namespace

std::vector<CustomerBalance> map_customer_balance_rows(Statement& rows) {
    std::vector<CustomerBalance> out;
    while (rows.step()) {
        CustomerBalance c = read_customer(rows);
        c.open_count = rows.int64(4);
        // The balance is read as a real because SQLite's TOTAL yields a floating-point sum, which
        // also cannot raise the integer overflow error SUM can; it is rounded back to whole cents
        // here.
        c.open_balance_display = format_cents(round_saturating(rows.real(5)));
        c.stamps = rows.int64(6);
        out.push_back(std::move(c));
    }
    return out;
}

// Reads twelve columns: the last, at position 11, is the order's status, and a query without one
// must supply an empty text there.
std::vector<CustomerTab> map_customer_tab_rows(Statement& rows) {
    std::vector<CustomerTab> out;
    while (rows.step()) {
        CustomerTab t;
        t.id = rows.int64(0);
        t.customer_name = rows.text(2);
        t.customer_phone = rows.text(3);
        t.order_id = rows.int64(4);
        t.table_name = rows.text(5);
        std::int64_t amount = rows.int64(6);
        std::int64_t paid = rows.int64(7);
        t.status = rows.text(8);
        t.created_at = rows.text(9);
        t.settled_at = rows.text(10);
        t.order_status = rows.text(11);
        t.amount_display = format_cents(amount);
        t.paid_display = format_cents(paid);
        // A tab that is no longer open owes nothing, whatever it was opened for.
        t.balance_display = format_cents(t.status == "open" ? remaining_cents(amount, paid) : 0);
        out.push_back(std::move(t));
    }
    return out;
}

// Stamps are at position 4 here but at 6 in map_customer_balance_rows, so the two readers cannot
// share a SELECT.
std::vector<CustomerBalance> map_customer_search_rows(Statement& rows) {
    std::vector<CustomerBalance> out;
    while (rows.step()) {
        CustomerBalance c = read_customer(rows);
        c.stamps = rows.int64(4);
        c.open_balance_display = format_cents(0);
        out.push_back(std::move(c));
    }
    return out;
}

// Each customer lands in exactly one half of the union: those with a balance above zero, then the
// rest. The COALESCE in the second half turns the NULL of a customer without open tabs into 0,
// without which NOT NULL would drop them. A customer whose open tabs are fully paid falls in the
// second half with the tab count kept.
std::vector<CustomerBalance> list_customers_with_balance(const Db& db) {
    // MAX(0, ...) applies per tab before summing, so overpaying one does not reduce another: tabs
    // of 1000 paid 1500 and 2000 paid 500 give 1500, not 1000.
    auto conn = lock_conn(db);
    // Largest open balance first, then newest first. Only the open tabs are summed (a few,
    // down idx_customer_tabs_status); the customers who owe something are sorted, and the rest,
    // nearly all of them, are read down the table from its end instead of sorted.
    Statement st = conn->prepare(
        "WITH o AS MATERIALIZED (SELECT customer_id, COUNT(*) AS n, "
        "TOTAL(MAX(0, amount_cents - paid_cents)) AS balance FROM customer_tabs "
        "WHERE status = 'open' GROUP BY customer_id) "
        "SELECT * FROM (SELECT c.id, c.name, c.phone, COALESCE(c.address, ''), o.n, o.balance, "
        "COALESCE(c.stamps, 0) FROM o JOIN customers c ON c.id = o.customer_id "
        "WHERE o.balance > 0 ORDER BY o.balance DESC, c.id DESC) "
        "UNION ALL SELECT * FROM (SELECT c.id, c.name, c.phone, COALESCE(c.address, ''), "
        "COALESCE(o.n, 0), 0.0, COALESCE(c.stamps, 0) FROM customers c "
        "LEFT JOIN o ON o.customer_id = c.id WHERE NOT COALESCE(o.balance > 0, 0) "
        "ORDER BY c.id DESC)");
    return map_customer_balance_rows(st);
}

TabsOverview tabs_overview(const Db& db) {
    auto conn = lock_conn(db);
    TabsOverview out;
    {
        Statement st = conn->prepare(
            "SELECT COUNT(*), TOTAL(MAX(0, amount_cents - paid_cents)) "
            "FROM customer_tabs WHERE status = 'open'");
        // An aggregate without GROUP BY returns one row even when no tab is open, giving a count
        // of 0 and a total of 0.0.
        st.first_row();
        out.open_count = st.int64(0);
        out.open_balance_display = format_cents(round_saturating(st.real(1)));
    }
    // Open tabs first, newest first, then the others: two walks that each stop at 200 rows
    // (the open ones down idx_customer_tabs_status, the rest down the table from its end)
    // instead of sorting every tab ever kept.
    Statement st = conn->prepare(
        "SELECT * FROM (SELECT t.id, t.customer_id, c.name, c.phone, t.order_id, t.table_name, "
        "t.amount_cents, t.paid_cents, t.status, t.created_at, t.settled_at, '' "
        "FROM customer_tabs t JOIN customers c ON c.id = t.customer_id "
        "WHERE t.status = 'open' ORDER BY t.id DESC LIMIT 200) "
        "UNION ALL SELECT * FROM (SELECT t.id, t.customer_id, c.name, c.phone, t.order_id, "
        "t.table_name, t.amount_cents, t.paid_cents, t.status, t.created_at, t.settled_at, "
        "COALESCE((SELECT o.status FROM orders o WHERE o.id = t.order_id), '') "
        "FROM customer_tabs t NOT INDEXED JOIN customers c ON c.id = t.customer_id "
        "WHERE t.status <> 'open' ORDER BY t.id DESC LIMIT 200) LIMIT 200");
    // The outer limit cuts from the end, so open tabs take the places first: 150 open leave 50 for
    // the others, and 250 open leave none, while open_count above still says 250.
    out.tabs = map_customer_tab_rows(st);
    return out;
}

OpenAccountPayment find_open_account_payment(Connection& conn, std::int64_t order_id) {
    // The method is tested in code, not in the WHERE clause, because is_open_account_method
    // decides which spellings count; the ascending id makes the first hit the earliest.
    Statement st = conn.prepare(
        "SELECT id, payment_method, amount_cents FROM order_payments WHERE order_id = ?1 "
        "ORDER BY id ASC");
    st.bind_all(order_id);
    while (st.step())
        if (is_open_account_method(st.text(1))) return {st.int64(0), st.int64(2)};
    throw DbError(DbErrorKind::no_row, "Query returned no rows");
}

// Leaves the statement on the row it returned, so the next call continues from there. The inner
// catch skips one bad row; the outer one ends the reading.
std::optional<PaymentPair> collect_payment_rows(Statement& rows) {
    try {
        while (rows.step()) {
            try {
                return PaymentPair{rows.text(0), rows.int64(1)};
            } catch (const DbError&) {
                // Not a payment pair: skip it.
            }
        }
    } catch (const DbError&) {
        // A failed step ends the rows.
    }
    return std::nullopt;
}

// Stops at the first empty result, which stands for both the end and a failed step, so a cut-short
// list looks like a complete one to the caller.
std::vector<PaymentPair> collect_order_payments(Statement& rows) {
    std::vector<PaymentPair> out;
    while (auto p = collect_payment_rows(rows)) out.push_back(std::move(*p));
    return out;
}

std::vector<std::string> collect_payment_method_names(Statement& rows) {
    std::vector<std::string> out;
    try {
        while (rows.step()) {
            // Caught per row, so an unreadable name costs only itself and the loop goes on.
            try {
                out.push_back(rows.text(0));
            } catch (const DbError&) {
            }
        }
    } catch (const DbError&) {
    }
    return out;
}

}  // namespace korvel::db
