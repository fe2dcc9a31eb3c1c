/*
 * Applies a page of events received from the cloud to the local database, turning closed and
 * refunded orders, shifts and customer tabs into rows. apply_cloud_events holds the connection
 * lock and one transaction for the page, filters out events already known, then hands the rest to
 * record, which picks a handler by event type. A handler either writes rows or passes the event
 * over; in both cases the event stays claimed and the stored position moves past it. A DbError
 * that a handler does not catch leaves through apply_cloud_events before the commit, so the page
 * is applied as a whole or not at all.
 */
#include "db/cloud_events.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/name_fold.hpp"
#include "records/json_read.hpp"
#include "util/log.hpp"
#include "util/time.hpp"
#include "util/turkish_text.hpp"

namespace korvel::db {

namespace {

using nlohmann::json;
using records::json_int64;
using records::json_member;
using records::json_int64_or;
using records::json_text;
using records::json_text_or;

// One event as the reading rules give it.
struct CloudEvent {
    std::int64_t id = 0;
    std::string event_id;
    std::string event_type;
    // Points into the JSON array given to apply_cloud_events, so a CloudEvent must not outlive
    // that array.
    const json* payload = nullptr;  // nullptr for a missing payload (read as null)
    std::int64_t total_cents = 0;
    std::string created_at;
};

// The range is symmetric and lets negative amounts through; callers that need a floor of 0 or 1
// test for it themselves.
bool cents_in_range(std::int64_t c) { return c >= -kCloudMaxCents && c <= kCloudMaxCents; }

// Only logs. The caller must return without writing, and since the event id is already claimed by
// then, the event is not tried again once the page commits.
void pass_over(const CloudEvent& e, const char* why) {
    util::logger(util::kLogSync)
        ->warn("Cloud event {} ({}) passed over: {}", e.id, e.event_type, why);
}

// A count that fails counts as 0.
std::int64_t count_or_zero(Connection& c, std::string_view sql, const std::string& value) {
    try {
        return c.query_int64(sql, value);
    } catch (const DbError&) {
        return 0;
    }
}

// The first column of the first row; an empty result and a failing statement both give nullopt, so
// callers need just one fallback.
std::optional<std::int64_t> optional_id(Connection& c, std::string_view sql) {
    try {
        Statement st = c.prepare(sql);
        if (st.step()) return st.int64(0);
    } catch (const DbError&) {
    }
    return std::nullopt;
}

std::optional<std::int64_t> lowest_table(Connection& c) {
    return optional_id(c, "SELECT id FROM tables_rooms ORDER BY id ASC LIMIT 1");
}

// The table of an order event: the one named `name` when given, else the lowest table id;
// nothing when the venue has no table at all.
std::optional<std::int64_t> order_table(Connection& c, const std::string* name) {
    // An unknown name and a failed lookup both fall through to the lowest table id, so a sale from
    // a table this venue does not have is still booked.
    if (name) {
        try {
            Statement st = c.prepare("SELECT id FROM tables_rooms WHERE name = ?1 LIMIT 1");
            st.bind_all(*name);
            if (st.step()) return st.int64(0);
        } catch (const DbError&) {
        }
    }
    return lowest_table(c);
}

// Stores the event id in cloud_event_id, which apply_cloud_events looks up to recognise an order
// it already holds. The event's created_at is bound once as ?6 and fills both created_at and
// updated_at. A failure is not caught here and undoes the page.
std::int64_t insert_order(Connection& c, std::int64_t table_id, std::string_view status,
                          const std::string& method, std::int64_t discount, const CloudEvent& e) {
    c.execute(
        "INSERT INTO orders (table_id, status, payment_method, discount_cents, total_cents, "
        "created_at, updated_at, cloud_event_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7)",
        table_id, status, method, discount, e.total_cents, e.created_at, e.event_id);
    return c.last_insert_rowid();
}

// Marks the row with from_cloud = 1. As with insert_order, a failure is left to the caller, so an
// order is not kept without its payments.
void insert_payment(Connection& c, std::int64_t order_id, const std::string& method,
                    std::int64_t amount, const std::string& at) {
    c.execute(
        "INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at, from_cloud) "
        "VALUES (?1, ?2, ?3, ?4, 1)",
        order_id, method, amount, at);
}

struct Line {
    std::int64_t menu_item_id = 0;
    std::int64_t quantity = 1;
    std::int64_t unit_price = 0;
};

// Works in two phases: it first reads and checks the payload into `rows`, `methods` and `lines`,
// then writes the order, its payments and its lines. Passing over in the first phase therefore
// leaves no half-written sale behind.
void order_closed(Connection& c, const CloudEvent& e) {
    const json* p = e.payload;
    const std::string table_name = json_text_or(p, "t", "Masa");
    const std::string fallback_method = json_text_or(p, "m", "Cash");
    const std::int64_t discount = json_int64_or(p, "d", 0);
    const json* payments = json_member(p, "p");
    const json* items = json_member(p, "i");
    const bool has_payments = records::json_nonempty_array(payments);

    // Every bound is checked before the first write of the event. No sale totals below 0.
    if (e.total_cents < 0 || !cents_in_range(e.total_cents) || !cents_in_range(discount))
        return pass_over(e, "amount out of range");
    // The limits count raw array entries, including malformed ones that the loops below would
    // skip.
    if (has_payments && payments->size() > kCloudEventMaxPayments)
        return pass_over(e, "too many payments");
    if (items && items->is_array() && items->size() > kCloudEventMaxLines)
        return pass_over(e, "too many lines");

    // One payment row per entry, while `methods` keeps each distinct method once, in order of
    // first appearance. For example [["Cash",600],["Card",400],["Cash",100]] gives three rows and
    // the order text "Cash + Card".
    std::vector<std::pair<std::string, std::int64_t>> rows;
    std::vector<std::string> methods;
    if (has_payments) {
        for (const json& entry : *payments) {
            if (!entry.is_array()) continue;
            std::optional<std::string> m;
            // An entry without a readable method is booked under the fallback method but adds
            // nothing to the order's method text.
            if (!entry.empty()) m = json_text(&entry[0]);
            if (m && std::find(methods.begin(), methods.end(), *m) == methods.end())
                methods.push_back(*m);
            std::int64_t amount = 0;
            if (entry.size() >= 2) amount = json_int64(&entry[1]).value_or(0);
            if (!cents_in_range(amount)) return pass_over(e, "payment out of range");
            rows.emplace_back(m.value_or(fallback_method), amount);
        }
    } else {
        // Without a payment list the whole total counts as one payment by the fallback method.
        rows.emplace_back(fallback_method, e.total_cents);
    }
    std::string method_text;
    for (const auto& m : methods) {
        if (!method_text.empty()) method_text += " + ";
        method_text += m;
    }
    // Reached with no text when there was no payment list or no entry named a method.
    if (method_text.empty()) method_text = fallback_method;

    std::vector<Line> lines;
    if (items && items->is_array()) {
        for (const json& entry : *items) {
            // A line needs item id, quantity and unit price in that order; shorter entries are
            // dropped without rejecting the sale.
            if (!entry.is_array() || entry.size() < 3) continue;
            Line l;
            l.menu_item_id = json_int64(&entry[0]).value_or(0);
            // Raises a quantity of 0 or below to 1, so -2 is stored as 1; a quantity above the
            // maximum rejects the whole event instead.
            l.quantity = std::max<std::int64_t>(1, json_int64(&entry[1]).value_or(1));
            l.unit_price = json_int64(&entry[2]).value_or(0);
            if (l.quantity > kCloudEventMaxQuantity || !cents_in_range(l.unit_price))
                return pass_over(e, "line out of range");
            lines.push_back(l);
        }
    }

    // Looked up before the insert because the order row needs a table id; a venue without tables
    // cannot take the sale.
    auto table = order_table(c, &table_name);
    if (!table) return pass_over(e, "the venue has no table");
    const std::int64_t order_id = insert_order(c, *table, "closed", method_text, discount, e);
    for (const auto& [method, amount] : rows) insert_payment(c, order_id, method, amount, e.created_at);

    for (const Line& l : lines) {
        std::string name;
        // When the name query throws, the line is labelled by its id, so item 12 becomes "Ürün
        // #12".
        try {
            name = c.query_text("SELECT name FROM menu_items WHERE id = ?1", l.menu_item_id);
        } catch (const DbError&) {
            name = "Ürün #" + std::to_string(l.menu_item_id);
        }
        // Caught per line, so one rejected insert does not stop the lines after it or undo the
        // page.
        try {
            c.execute(
                "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, "
                "unit_price_cents, quantity) VALUES (?1, ?2, ?3, ?4, ?5)",
                order_id, l.menu_item_id, name, l.unit_price, l.quantity);
        } catch (const DbError&) {
            // An item this database does not hold, or a second line of the same item: the
            // order's total and payments stand without it.
        }
    }
}

// Books the refund as an order of its own with status "refunded" on the lowest table id, with no
// payment rows and no lines. The total is stored as a non-negative amount, so the status is what
// tells it from a sale.
void order_refunded(Connection& c, const CloudEvent& e) {
    if (e.total_cents < 0 || !cents_in_range(e.total_cents)) return pass_over(e, "amount out of range");
    auto table = order_table(c, nullptr);
    if (!table) return pass_over(e, "the venue has no table");
    insert_order(c, *table, "refunded", "Refund", 0, e);
}

// The uid and the counted cash (under `cash_key`, 0 when absent) of a shift event; nothing
// when the event is passed over (no uid, cash out of range).
std::optional<std::pair<std::string, std::int64_t>> shift_count(const CloudEvent& e,
                                                                const char* cash_key) {
    // A missing uid ends the event without a log line, whereas cash out of range is logged.
    std::string uid = json_text_or(e.payload, "shift_uid", "");
    if (uid.empty()) return std::nullopt;
    const std::int64_t cash = json_int64_or(e.payload, cash_key, 0);
    if (!cents_in_range(cash)) {
        pass_over(e, "amount out of range");
        return std::nullopt;
    }
    return std::make_pair(std::move(uid), cash);
}

void shift_opened(Connection& c, const CloudEvent& e) {
    const json* p = e.payload;
    auto count = shift_count(e, "opening_cash_cents");
    if (!count) return;
    const auto& [uid, cash] = *count;
    // A uid already listed, whether opened here or received earlier, keeps its row unchanged.
    if (count_or_zero(c, "SELECT COUNT(*) FROM shifts WHERE shift_uid = ?1", uid) > 0) return;
    // Another till's shift: listed here, never this till's drawer (db/shifts.hpp).
    try {
        c.execute(
            "INSERT INTO shifts (shift_uid, opened_by, opening_cash_cents, status, opened_at, from_cloud) "
            "VALUES (?1, ?2, ?3, 'open', ?4, 1)",
            uid, json_text_or(p, "opened_by", "Kasiyer"), cash, json_text_or(p, "opened_at", e.created_at));
    } catch (const DbError&) {
    }
}

void shift_closed(Connection& c, const CloudEvent& e) {
    auto count = shift_count(e, "closing_cash_cents");
    if (!count) return;
    const auto& [uid, cash] = *count;
    // A shift opened here is closed only here.
    try {
        // Matching no row is not an error: a close for an unknown uid changes nothing.
        c.execute(
            "UPDATE shifts SET status = 'closed', closing_cash_cents = ?1, closed_at = ?2 "
            "WHERE shift_uid = ?3 AND from_cloud = 1",
            cash, json_text_or(e.payload, "closed_at", e.created_at), uid);
    } catch (const DbError&) {
    }
}

// The uid and amount of a tab event, the amount defaulting to the event's total; nothing when
// the event is passed over (no uid, nothing to book, an amount out of range).
std::optional<std::pair<std::string, std::int64_t>> tab_booking(const CloudEvent& e) {
    std::string uid = json_text_or(e.payload, "tab_uid", "");
    // The default comes from the event itself and has not been range-checked yet, so the tests
    // below cover both sources.
    const std::int64_t amount = json_int64_or(e.payload, "amount_cents", e.total_cents);
    // Amounts of 0 or less are dropped silently, which also keeps tab_settled from lowering what
    // has been paid.
    if (uid.empty() || amount < 1) return std::nullopt;
    if (amount > kCloudMaxCents) {
        pass_over(e, "amount out of range");
        return std::nullopt;
    }
    return std::make_pair(std::move(uid), amount);
}

void tab_opened(Connection& c, const CloudEvent& e) {
    const json* p = e.payload;
    auto booking = tab_booking(e);
    if (!booking) return;
    const auto& [uid, amount] = *booking;
    if (count_or_zero(c, "SELECT COUNT(*) FROM customer_tabs WHERE tab_uid = ?1", uid) > 0) return;

    // The name is tidied before the lookup, so the search and a newly inserted customer use the
    // same form. The second default covers a name that tidying leaves empty.
    std::string name = util::tidy_name(json_text_or(p, "customer_name", "Genel Müşteri"));
    if (name.empty()) name = "Genel Müşteri";
    std::optional<std::int64_t> customer;
    try {
        Statement st =
            c.prepare("SELECT id FROM customers WHERE " KORVEL_CUSTOMER_NAME_IS("?1") " ORDER BY id LIMIT 1");
        st.bind_all(name);
        if (st.step()) customer = st.int64(0);
    } catch (const DbError&) {
    }
    // Creates the customer when the lookup found none or failed. This insert is not caught, unlike
    // the tab insert below, so its failure rolls back the page.
    if (!customer) {
        c.execute("INSERT INTO customers (name, phone, created_at) VALUES (?1, ?2, ?3)", name,
                  json_text_or(p, "customer_phone", ""), e.created_at);
        customer = c.last_insert_rowid();
    }
    // Links the tab to the order with the highest id at this moment, or to id 1 when there is no
    // order or the query fails.
    const std::int64_t order_id =
        optional_id(c, "SELECT id FROM orders ORDER BY id DESC LIMIT 1").value_or(1);
    try {
        c.execute(
            "INSERT INTO customer_tabs (tab_uid, customer_id, order_id, table_name, amount_cents, "
            "paid_cents, status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, 'open', ?6)",
            uid, *customer, order_id, json_text_or(p, "table_name", ""), amount, e.created_at);
    } catch (const DbError&) {
    }
}

// Adds a payment to the tab and caps it at the amount owed. SQLite evaluates every right-hand side
// against the old row, so the three expressions see the same paid_cents. With 1000 owed and 600
// paid, a booking of 500 stores 1000 and "settled"; a booking of 300 stores 900 and stays "open".
void tab_settled(Connection& c, const CloudEvent& e) {
    auto booking = tab_booking(e);
    if (!booking) return;
    const auto& [uid, amount] = *booking;
    try {
        c.execute(
            "UPDATE customer_tabs SET paid_cents = MIN(amount_cents, paid_cents + ?1), "
            "status = CASE WHEN paid_cents + ?1 >= amount_cents THEN 'settled' ELSE 'open' END, "
            "settled_at = CASE WHEN paid_cents + ?1 >= amount_cents THEN ?2 ELSE settled_at END "
            "WHERE tab_uid = ?3",
            amount, json_text_or(e.payload, "settled_at", e.created_at), uid);
    } catch (const DbError&) {
    }
}

void record(Connection& c, const CloudEvent& e) {
    // Order events are dispatched before this is tested, because their handlers have defaults for
    // a missing payload. An event type not listed here writes nothing.
    const bool object_payload = records::json_nonempty_object(e.payload);
    if (e.event_type == "order_closed") return order_closed(c, e);
    if (e.event_type == "order_refunded") return order_refunded(c, e);
    // The other kinds need a payload object with at least one member.
    if (!object_payload) return;
    if (e.event_type == "shift_opened") return shift_opened(c, e);
    if (e.event_type == "shift_closed") return shift_closed(c, e);
    if (e.event_type == "tab_opened") return tab_opened(c, e);
    if (e.event_type == "tab_settled") return tab_settled(c, e);
}

// Records the event id as applied; false when it was applied before.
bool claim_event_id(Connection& c, const std::string& event_id, const std::string& applied_at) {
    // Relies on event_id being unique in the table: a repeated id is ignored and leaves a change
    // count of 0. The count must be read before another write runs on this connection.
    Statement st = c.prepare_cached(
        "INSERT OR IGNORE INTO applied_cloud_events (event_id, applied_at) VALUES (?1, ?2)");
    st.bind_all(event_id, applied_at);
    st.run();
    return c.changes() == 1;
}

std::int64_t stored_position(Connection& c) {
    return c.query_int64("SELECT COALESCE(last_cloud_event_id, 0) FROM pos_settings WHERE id = 1");
}

}  // namespace

// Takes the connection lock itself. A failed read gives 0, the same as a position that was never
// stored.
std::int64_t last_cloud_event_id(const Db& db) {
    try {
        auto conn = lock_conn(db);
        return stored_position(*conn);
    } catch (const DbError&) {
        return 0;
    }
}

std::int64_t apply_cloud_events(const Db& db, const json::array_t& events) {
    // The lock is declared before the transaction, so on an early exit the transaction ends while
    // the lock is still held.
    auto conn = lock_conn(db);
    Connection& c = *conn;
    Transaction tx(c);
    // Read again under the lock and inside the transaction: another run may have recorded
    // this very page since this run asked for it.
    const std::int64_t position = stored_position(c);
    std::int64_t highest = 0;
    const std::string applied_at = util::now_utc_rfc3339();

    // Events beyond the page limit are not looked at and do not raise `highest`, so the position
    // does not move on their account.
    const std::size_t n = std::min(events.size(), kCloudEventPageLimit);
    for (std::size_t i = 0; i < n; ++i) {
        const json& v = events[i];
        if (!records::json_nonempty_object(&v)) continue;
        CloudEvent e;
        e.id = json_int64_or(&v, "id", 0);
        // Raised before the checks below, so skipped events also move the position. With position
        // 40 and ids 39, 41 and 43, event 39 is skipped and 43 is stored and returned, even if 43
        // has no event_id.
        highest = std::max(highest, e.id);
        if (e.id <= position) continue;  // recorded by an earlier page
        e.event_id = json_text_or(&v, "event_id", "");
        if (e.event_id.empty()) continue;
        // Skips an event whose order is already here, and one this database queued in its own
        // outbox, whose effect would otherwise be booked twice.
        if (count_or_zero(c, "SELECT COUNT(*) FROM orders WHERE cloud_event_id = ?1", e.event_id) > 0 ||
            count_or_zero(c, "SELECT COUNT(*) FROM sync_outbox WHERE event_id = ?1", e.event_id) > 0)
            continue;
        // Applied once by its own event id: a cloud that got the event twice (the outbox
        // resends) hands it out again under a new cloud id. Stored with the page, so a page
        // rolled back forgets it too.
        if (!claim_event_id(c, e.event_id, applied_at)) continue;
        e.event_type = json_text_or(&v, "event_type", "");
        e.payload = json_member(&v, "payload");
        e.total_cents = json_int64_or(&v, "total_cents", 0);
        e.created_at = json_text_or(&v, "created_at", "");
        record(c, e);
    }
    // A page without a positive id leaves the stored position alone; MAX keeps it from moving
    // backwards.
    if (highest >= 1) {
        c.execute(
            "UPDATE pos_settings SET last_cloud_event_id = MAX(COALESCE(last_cloud_event_id, 0), ?1) "
            "WHERE id = 1",
            highest);
    }
    tx.commit();
    return std::max(position, highest);
}

}  // namespace korvel::db
