/*
 * Settles open customer tabs, changes stamp counts, and lists or creates the customers that tabs
 * belong to. Apart from the fixed redirect, a handler first runs its request readers and returns a
 * reader's failure unchanged, then checks the staff session, and reads or changes customer data
 * last. settle_tab turns the form into a resolved method and a cent amount; settle_customer_tab
 * then moves that money from the order's open-account payments to a new payment row in one
 * transaction. Database errors of the settling, stamping, listing and creating calls are caught in
 * the handlers and become a log line, an empty list or a 500 answer.
 */
#include "routes/tabs/tabs.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/money.hpp"
#include "db/order_payment.hpp"
#include "db/outbox.hpp"
#include "db/tabs.hpp"
#include "records/intake.hpp"
#include "records/customers.hpp"
#include "records/forms.hpp"
#include "records/requests.hpp"
#include "util/log.hpp"
#include "util/time.hpp"
#include "util/trim.hpp"
#include "util/turkish_text.hpp"
#include "util/uuid.hpp"

namespace korvel::routes::tabs {

namespace {

constexpr const char* kTabsView = "/cash-register?tab=tabs";

bool may_use_tabs(const accounts::StaffSession& s) { return s.can_pos || s.can_reports; }

// Compact JSON. The replace handler swaps invalid UTF-8 for the replacement character; the default
// handler would throw, and these texts include request input and database messages.
std::string json_text(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The order's payment methods, each once in the order of its first payment, joined by " + ";
// left alone when the order has no payments.
void rebuild_payment_method(db::Connection& conn, std::int64_t order_id) {
    // Payments Cash (id 1), Card (id 2), Cash (id 3) form two groups with the smallest ids 1 and
    // 2, so the text becomes "Cash + Card".
    db::Statement rows = conn.prepare(
        "SELECT payment_method FROM order_payments WHERE order_id = ?1 "
        "GROUP BY payment_method ORDER BY MIN(id)");
    rows.bind_all(order_id);
    std::vector<std::string> names = db::collect_payment_method_names(rows);
    rows = db::Statement();
    if (names.empty()) return;
    std::string text;
    for (const auto& n : names) {
        if (!text.empty()) text += " + ";
        text += n;
    }
    conn.execute("UPDATE orders SET payment_method = ?1 WHERE id = ?2", text, order_id);
}

// Takes `pay` off the order's open-account payments, oldest first: lowered, or deleted once
// covered and the rest taken from the next one (a merged order holds one per guest). An order
// whose open-account rows are already gone is settled all the same.
void reduce_open_account(db::Connection& conn, std::int64_t order_id, std::int64_t pay) {
    // With pay 700 and open rows of 500 and 400, the first row is deleted, 200 is left, and the
    // second row is lowered to 200. Each round returns, throws or deletes a row, so the loop ends.
    // A row equal to pay is deleted rather than left at 0.
    while (pay > 0) {
        db::OpenAccountPayment open;
        try {
            open = db::find_open_account_payment(conn, order_id);
        } catch (const db::DbError& e) {
            // No row left is the normal end here; any other database error must reach the caller,
            // whose transaction then does not commit.
            if (e.is_no_row()) return;
            throw;
        }
        if (pay < open.amount_cents) {
            conn.execute("UPDATE order_payments SET amount_cents = amount_cents - ?1 WHERE id = ?2",
                         pay, open.id);
            return;
        }
        conn.execute("DELETE FROM order_payments WHERE id = ?1", open.id);
        pay = db::saturating_sub(pay, open.amount_cents);
    }
}

}  // namespace

bool settle_customer_tab(const db::Db& db, std::int64_t tab_id, std::string_view method,
                         std::int64_t entered_cents) {
    // Held until the function returns, so the balance read below is still the balance when the
    // rows are written; two settlements at once cannot both pay the same remainder.
    auto conn = db::lock_conn(db);
    // The inner join drops a tab whose customer is gone, while the left join keeps one whose order
    // is gone and gives it an empty order status, which passes the reversal check below.
    db::Statement tab = conn->prepare(
        "SELECT t.order_id, t.tab_uid, c.name, t.amount_cents, t.paid_cents, t.status, "
        "COALESCE(o.status, '') FROM customer_tabs t JOIN customers c ON c.id = t.customer_id "
        "LEFT JOIN orders o ON o.id = t.order_id WHERE t.id = ?1");
    tab.bind_all(tab_id);
    if (!tab.step()) return false;
    const std::int64_t order_id = tab.int64(0);
    std::string uid = tab.text(1);
    const std::string customer_name = tab.text(2);
    const std::int64_t amount = tab.int64(3);
    const std::int64_t paid = tab.int64(4);
    const std::string status = tab.text(5);
    const std::string order_status = tab.text(6);
    tab = db::Statement();

    const std::int64_t remainder = db::saturating_sub(amount, paid);
    if (status != "open" || remainder <= 0) return false;
    // A tab left open on a sale that was reversed (before reversals ended their tabs) is owed
    // by nobody: money taken for it would land on a refunded or voided order.
    if (order_status == "refunded" || order_status == "voided") return false;
    // With amount 1000 and paid 400 the remainder is 600: an entry of 250 pays 250, while 0, a
    // negative entry or 900 pays the full 600. So pay lies between 1 and the remainder, and the
    // tab cannot be overpaid.
    const std::int64_t pay =
        entered_cents >= 1 && entered_cents <= remainder ? entered_cents : remainder;

    const std::string now = util::now_utc_rfc3339();
    const std::int64_t new_paid = db::saturating_add(paid, pay);
    const bool settled = new_paid >= amount;
    // Made before the writes because the tab row and the outbox event must carry the same uid.
    if (uid.empty()) uid = util::new_uuid_v4();

    db::Transaction tx(*conn);
    conn->execute(
        "UPDATE customer_tabs SET tab_uid = ?1, paid_cents = ?2, status = ?3, settled_at = ?4 "
        "WHERE id = ?5",
        uid, new_paid, settled ? "settled" : "open", settled ? now : std::string(), tab_id);
    // This has to come before the method text is rebuilt: once the last open-account row is
    // deleted, that method must drop out of the order's text.
    reduce_open_account(*conn, order_id, pay);
    conn->execute(
        "INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
        "VALUES (?1, ?2, ?3, ?4)",
        order_id, method, pay, now);
    // Reads order_payments again, so it needs both the reduction and the new row in place.
    rebuild_payment_method(*conn, order_id);

    db::TabSettledPayload payload;
    payload.amount_cents = pay;
    payload.customer_name = customer_name;
    payload.method = std::string(method);
    payload.settled_at = now;
    payload.tab_uid = uid;
    // Queued inside the transaction, so an event exists exactly when its settlement was committed.
    // The amount is this payment, not the tab's total paid so far.
    db::queue_outbox_event(*conn, db::OutboxEventType::tab_settled, db::to_json(payload), now);
    tx.commit();
    return true;
}

http::Response tabs_page(http::Request&) { return http::Response::see_other(kTabsView); }

http::Response settle_tab(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto tab_id = app::extract_path_i64(req, "id");
    if (!tab_id) return tab_id.failure;
    auto form = app::extract_form<records::SettleTabForm>(req);
    if (!form) return form.failure;
    accounts::StaffSession staff = accounts::staff_session(*state, req);
    if (!may_use_tabs(staff)) return http::Response::see_other(accounts::home_path(staff));

    std::string method = util::trimmed(form->method);
    if (method.empty()) method = "Cash";
    // An amount that is no real amount would settle the whole remainder, the open account (in
    // any spelling) is no way to pay back the open account, and a method with control
    // characters would forge report lines: all leave the tab as it is.
    auto cents = db::entered_cents(form->amount);
    if (!cents || db::is_open_account_method(method) || util::has_control_chars(method))
        return http::Response::see_other(kTabsView);
    db::Db db = accounts::request_db(*state, req);
    // Paid back only in one of the venue's own methods, as the list spells it.
    const std::optional<std::string> resolved = db::resolve_payment_method(db, method);
    // An unresolved method gets a 400 with JSON, unlike an unusable amount, which gets the
    // redirect above. The tab is untouched in both cases.
    if (!resolved) return http::Response::json_text(R"({"error":"Invalid payment method"})", 400);
    bool settled = false;
    try {
        settled = settle_customer_tab(db, *tab_id, *resolved, *cents);
    } catch (const db::DbError& e) {
        // Rolled back: the tabs view still shows the tab as it was; the log keeps why.
        util::logger(util::kLogMain)->warn("Tab #{} not settled: {}", *tab_id, e.what());
    }
    // Sent after the commit, with the connection lock already released, so a listener that reads
    // the database finds the new rows.
    if (settled) state->events->send("sync_needed");
    return http::Response::see_other(kTabsView);
}

http::Response stamp_customer(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto customer_id = app::extract_path_i64(req, "id");
    if (!customer_id) return customer_id.failure;
    auto form = app::extract_form<records::StampForm>(req);
    if (!form) return form.failure;
    accounts::StaffSession staff = accounts::staff_session(*state, req);
    if (!may_use_tabs(staff)) return http::Response::see_other(accounts::home_path(staff));

    const bool redeem = form->action && *form->action == "redeem";
    db::Db db = accounts::request_db(*state, req);
    try {
        // One statement reads and changes the count, so simultaneous stamps are not lost.
        // Redeeming turns 12 into 2 and 7 into 0; a NULL count is taken as 0, so its first stamp
        // gives 1. Adding stops at ?3. An unknown id matches no row and ends in the same redirect.
        db::lock_conn(db)->execute(
            "UPDATE customers SET stamps = CASE WHEN ?1 THEN MAX(0, COALESCE(stamps, 0) - 10) "
            "ELSE MIN(COALESCE(stamps, 0) + 1, ?3) END WHERE id = ?2",
            redeem, *customer_id, db::kMaxStamps);
    } catch (const db::DbError& e) {
        util::logger(util::kLogMain)->warn("Stamp of customer #{} not stored: {}", *customer_id, e.what());
    }
    return http::Response::see_other(kTabsView);
}

http::Response list_tab_customers_api(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    if (!may_use_tabs(accounts::staff_session(*state, req))) return http::Response::empty(401);
    std::vector<db::CustomerBalance> customers;
    try {
        customers = db::list_customers_with_balance(db::reading_db(accounts::request_db(*state, req)));
    } catch (const db::DbError&) {
    }
    http::Response r;
    records::json_customer_list(r, customers);
    return r;
}

http::Response create_tab_customer_api(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto body = app::extract_json<records::CreateCustomerReq>(req);
    if (!body) return body.failure;
    // The body is read before this check, so malformed JSON gets the reader's failure even from
    // staff without permission.
    if (!may_use_tabs(accounts::staff_session(*state, req))) return http::Response::empty(401);

    std::string name = util::trimmed(body->name);
    if (name.empty())
        return http::Response::json_text(
            json_text({{"message", "Müşteri ad soyad boş olamaz."}, {"ok", false}}), 400);
    std::string phone = util::trimmed(body->phone.value_or(""));
    // Counted in code points, not bytes: "ş" takes two bytes in UTF-8 but counts as one character.
    // An absent phone has become an empty text by now and passes.
    if (records::code_point_count(name) > records::kMaxNameChars ||
        records::code_point_count(phone) > records::kMaxNameChars)
        return http::Response::json_text(
            json_text({{"message", "Müşteri adı ve telefonu en fazla 200 karakter olabilir."}, {"ok", false}}),
            400);
    try {
        // The id may belong to a customer who already existed. The name and phone in the answer
        // are the trimmed request values, not values read back from the row.
        std::int64_t id =
            db::find_or_create_customer(accounts::request_db(*state, req), name, phone);
        return http::Response::json_text(
            json_text({{"id", id}, {"name", name}, {"ok", true}, {"phone", phone}}));
    } catch (const db::DbError& e) {
        return http::Response::json_text(
            json_text({{"message", std::string("Müşteri eklenemedi: ") + e.what()}, {"ok", false}}),
            500);
    }
}

}  // namespace korvel::routes::tabs
