/*
 * Keeps a queue of events in the sync_outbox table. A typed payload becomes JSON through its
 * to_json overload, and queue_outbox_event inserts that text under a fresh UUID with synced = 0.
 * list_unsynced_events then reads pending rows in id order, and mark_event_synced takes a row out
 * of that set by its row id. The functions that touch the table run on the caller's connection and
 * none begins a transaction here, so an event can be written inside the same transaction as the
 * change it reports.
 */
#include "db/outbox.hpp"

#include "db/cached.hpp"
#include "util/uuid.hpp"

namespace korvel::db {
namespace {

// One fixed insert per event type: the type is part of the SQL text, never a bound value.
std::string_view insert_sql(OutboxEventType type) {
    // The type name in each literal must stay equal to the one outbox_event_type_name returns; a
    // new event type needs a case in both switches. The literals have static storage, so the
    // returned view never dangles.
    switch (type) {
    case OutboxEventType::order_closed:
        return "INSERT INTO sync_outbox (event_id, event_type, payload_json, synced, created_at) "
               "VALUES (?1, 'order_closed', ?2, 0, ?3)";
    case OutboxEventType::tab_opened:
        return "INSERT INTO sync_outbox (event_id, event_type, payload_json, synced, created_at) "
               "VALUES (?1, 'tab_opened', ?2, 0, ?3)";
    case OutboxEventType::order_refunded:
        return "INSERT INTO sync_outbox (event_id, event_type, payload_json, synced, created_at) "
               "VALUES (?1, 'order_refunded', ?2, 0, ?3)";
    case OutboxEventType::tab_settled:
        return "INSERT INTO sync_outbox (event_id, event_type, payload_json, synced, created_at) "
               "VALUES (?1, 'tab_settled', ?2, 0, ?3)";
    case OutboxEventType::shift_opened:
        return "INSERT INTO sync_outbox (event_id, event_type, payload_json, synced, created_at) "
               "VALUES (?1, 'shift_opened', ?2, 0, ?3)";
    case OutboxEventType::shift_closed:
        return "INSERT INTO sync_outbox (event_id, event_type, payload_json, synced, created_at) "
               "VALUES (?1, 'shift_closed', ?2, 0, ?3)";
    case OutboxEventType::config_patch:
        return "INSERT INTO sync_outbox (event_id, event_type, payload_json, synced, created_at) "
               "VALUES (?1, 'config_patch', ?2, 0, ?3)";
    }
    // Reached only by a value that matches no case; throwing here means no row is inserted.
    throw DbError(DbErrorKind::engine, "unknown outbox event type");
}

}  // namespace

std::string_view outbox_event_type_name(OutboxEventType type) {
    switch (type) {
    case OutboxEventType::order_closed: return "order_closed";
    case OutboxEventType::tab_opened: return "tab_opened";
    case OutboxEventType::order_refunded: return "order_refunded";
    case OutboxEventType::tab_settled: return "tab_settled";
    case OutboxEventType::shift_opened: return "shift_opened";
    case OutboxEventType::shift_closed: return "shift_closed";
    case OutboxEventType::config_patch: return "config_patch";
    }
    return "";
}

// Indent -1 gives one compact line, and false leaves non-ASCII text as UTF-8. The replace handler
// turns invalid UTF-8 into U+FFFD where the default would throw, so a malformed name does not stop
// the event from being queued.
std::string outbox_payload_text(const nlohmann::json& payload) {
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string queue_outbox_event(Connection& conn, OutboxEventType type,
                               const nlohmann::json& payload, std::string_view created_at) {
    std::string event_id = util::new_uuid_v4();
    execute_cached(conn, insert_sql(type), event_id, outbox_payload_text(payload), created_at);
    return event_id;
}

// Each payment becomes a [method, cents] pair: cash 500 and card 250 give
// [["cash",500],["card",250]]. Starting from array() makes an empty list [] and not null.
nlohmann::json payments_json_array(const std::vector<PaymentPair>& payments) {
    auto arr = nlohmann::json::array();
    for (const auto& p : payments) arr.push_back(nlohmann::json::array({p.method, p.amount_cents}));
    return arr;
}

nlohmann::json to_json(const OrderClosedPayload& p) {
    auto lines = nlohmann::json::array();
    for (const auto& l : p.lines) lines.push_back(nlohmann::json::array({l[0], l[1], l[2]}));
    // The braces form an object only because every element is a pair led by a string; one element
    // of another shape would turn the whole value into an array.
    return {{"d", p.discount_cents}, {"i", std::move(lines)},
            {"m", p.payment_method}, {"o", p.order_id},
            {"p", payments_json_array(p.payments)}, {"t", p.table_name},
            {"total_cents", p.total_cents}};
}

// The amount is written under total_cents as well, the key the order payloads also use for their
// total.
nlohmann::json to_json(const TabOpenedPayload& p) {
    return {{"amount_cents", p.amount_cents}, {"customer_name", p.customer_name},
            {"customer_phone", p.customer_phone}, {"tab_uid", p.tab_uid},
            {"table_name", p.table_name}, {"total_cents", p.amount_cents}};
}

// The order id is keyed "order_id" here but "o" in the closed-order payload, while "p" has the
// same pair form in both.
nlohmann::json to_json(const OrderRefundedPayload& p) {
    return {{"order_id", p.order_id}, {"p", payments_json_array(p.payments)},
            {"refunded_at", p.refunded_at}, {"total_cents", p.total_cents}};
}

nlohmann::json to_json(const TabSettledPayload& p) {
    return {{"amount_cents", p.amount_cents}, {"customer_name", p.customer_name},
            {"method", p.method}, {"settled_at", p.settled_at},
            {"tab_uid", p.tab_uid}, {"total_cents", p.amount_cents}};
}

nlohmann::json to_json(const ShiftOpenedPayload& p) {
    return {{"opened_at", p.opened_at}, {"opened_by", p.opened_by},
            {"opening_cash_cents", p.opening_cash_cents}, {"shift_uid", p.shift_uid}};
}

nlohmann::json to_json(const ShiftClosedPayload& p) {
    return {{"closed_at", p.closed_at}, {"closing_cash_cents", p.closing_cash_cents},
            {"shift_uid", p.shift_uid}};
}

nlohmann::json config_patch_json(std::string_view section, nlohmann::json data) {
    nlohmann::json out = nlohmann::json::object();
    out["data"] = std::move(data);
    out["section"] = std::string(section);
    return out;
}

// Columns are read by position, so a query passed here must select id, event_id, event_type,
// payload_json, created_at in that order.
std::vector<OutboxEvent> map_outbox_rows(Statement& rows) {
    std::vector<OutboxEvent> out;
    while (rows.step()) {
        OutboxEvent e;
        e.id = rows.int64(0);
        e.event_id = rows.text(1);
        e.event_type = rows.text(2);
        e.payload_json = rows.text(3);
        e.created_at = rows.text(4);
        out.push_back(std::move(e));
    }
    return out;
}

// Reading does not change the flag: the same events come back until mark_event_synced is called
// for them.
std::vector<OutboxEvent> list_unsynced_events(Connection& conn, std::int64_t limit) {
    Statement st = conn.prepare(
        "SELECT id, event_id, event_type, payload_json, created_at FROM sync_outbox "
        "WHERE synced = 0 ORDER BY id ASC LIMIT ?1");
    st.bind_all(limit);
    return map_outbox_rows(st);
}

void mark_event_synced(Connection& conn, std::int64_t id) {
    conn.execute("UPDATE sync_outbox SET synced = 1 WHERE id = ?1", id);
}

// The inner LIMIT stops the scan one row past the cap, so a result of cap + 1 means "more than the
// cap". With a cap of 100, 5000 pending rows would give 101.
std::int64_t count_unsynced_events(Connection& conn) {
    return conn.query_int64(
        "SELECT COUNT(*) FROM (SELECT 1 FROM sync_outbox WHERE synced = 0 LIMIT ?1)",
        kUnsyncedCountCap + 1);
}

// Counts without a cap, and relies on the same 'config_patch' literal that insert_sql writes.
std::int64_t count_unsynced_config_patches(Connection& conn) {
    return conn.query_int64(
        "SELECT COUNT(*) FROM sync_outbox WHERE synced = 0 AND event_type = 'config_patch'");
}

// Counts synced and pending rows alike.
std::int64_t count_events_with_id(Connection& conn, std::string_view event_id) {
    return conn.query_int64("SELECT COUNT(*) FROM sync_outbox WHERE event_id = ?1", event_id);
}

}  // namespace korvel::db
