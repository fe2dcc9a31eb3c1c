#pragma once
// The sync outbox: the queue of business events this installation owes the cloud.
//
// A writer makes its change and queues the event on the same locked connection, inside one
// Transaction, so that the change and its event land together or not at all. The sync worker
// is the only reader of unsynced rows and the only code that marks them synced; nothing deletes
// a row. The payload keys are a format shared with other installations of the business.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/db.hpp"

namespace korvel::db {

enum class OutboxEventType {
    order_closed,
    tab_opened,
    order_refunded,
    tab_settled,
    shift_opened,
    shift_closed,
    config_patch,
};

// The event_type text stored for the type ("order_closed", ...).
std::string_view outbox_event_type_name(OutboxEventType type);

// One unsynced row as the sync worker reads it.
struct OutboxEvent {
    std::int64_t id = 0;
    std::string event_id;
    std::string event_type;
    std::string payload_json;
    std::string created_at;
};

// The payload text: compact JSON, keys in ascending byte order, non-ASCII kept as UTF-8.
// Invalid UTF-8 in a string is written as U+FFFD rather than failing the writer.
std::string outbox_payload_text(const nlohmann::json& payload);

// Queues one event on a connection whose lock the caller holds: a new random UUID v4 event_id,
// the payload written by outbox_payload_text, synced 0 and the given created_at (RFC 3339 from
// the clock the event type uses). Returns the event_id. Throws DbError; run it in the same
// Transaction as the change it reports.
std::string queue_outbox_event(Connection& conn, OutboxEventType type,
                               const nlohmann::json& payload, std::string_view created_at);

// Payload builders of the events queued by the payment, refund and settlement handlers.
// Each returns the JSON object with exactly the keys the cloud and other installations read.
struct PaymentPair {
    std::string method;
    std::int64_t amount_cents = 0;
};
struct OrderClosedPayload {
    std::int64_t discount_cents = 0;                    // "d"
    std::vector<std::array<std::int64_t, 3>> lines;     // "i": menu item id, quantity, unit price
    std::string payment_method;                         // "m"
    std::int64_t order_id = 0;                          // "o"
    std::vector<PaymentPair> payments;                  // "p"
    std::string table_name;                             // "t"
    std::int64_t total_cents = 0;                       // "total_cents"
};
struct TabOpenedPayload {
    std::int64_t amount_cents = 0;  // also sent as "total_cents"
    std::string customer_name;
    std::string customer_phone;
    std::string tab_uid;
    std::string table_name;
};
struct OrderRefundedPayload {
    std::int64_t order_id = 0;
    std::vector<PaymentPair> payments;  // "p"
    std::string refunded_at;
    std::int64_t total_cents = 0;
};
struct TabSettledPayload {
    std::int64_t amount_cents = 0;  // also sent as "total_cents"
    std::string customer_name;
    std::string method;
    std::string settled_at;
    std::string tab_uid;
};
struct ShiftOpenedPayload {
    std::string opened_at;
    std::string opened_by;
    std::int64_t opening_cash_cents = 0;
    std::string shift_uid;
};
struct ShiftClosedPayload {
    std::string closed_at;
    std::int64_t closing_cash_cents = 0;
    std::string shift_uid;
};

// [[method, amount], ...] in the given order; [] when empty.
nlohmann::json payments_json_array(const std::vector<PaymentPair>& payments);
nlohmann::json to_json(const OrderClosedPayload& p);
nlohmann::json to_json(const TabOpenedPayload& p);
nlohmann::json to_json(const OrderRefundedPayload& p);
nlohmann::json to_json(const TabSettledPayload& p);
nlohmann::json to_json(const ShiftOpenedPayload& p);
nlohmann::json to_json(const ShiftClosedPayload& p);
// The "config_patch" payload: {"data": <section value>, "section": <name>}.
nlohmann::json config_patch_json(std::string_view section, nlohmann::json data);

// Row reader for a statement selecting id, event_id, event_type, payload_json, created_at.
// Throws the DbError of the first row that cannot be read (no partial list).
std::vector<OutboxEvent> map_outbox_rows(Statement& rows);

// Reads over a connection whose lock the caller holds. Throw DbError.
// The oldest unsynced rows, at most `limit`, ordered by id.
std::vector<OutboxEvent> list_unsynced_events(Connection& conn, std::int64_t limit);
// Marks one row sent (synced = 1).
void mark_event_synced(Connection& conn, std::int64_t id);
// The sync badge counts no further than this: a year offline must not cost every page a
// walk over hundreds of thousands of rows.
constexpr std::int64_t kUnsyncedCountCap = 1000;
// Number of unsynced rows (the sync badge), counted up to kUnsyncedCountCap + 1: a result above
// the cap means "more than kUnsyncedCountCap".
std::int64_t count_unsynced_events(Connection& conn);
// Number of unsynced "config_patch" rows (a configuration change still waiting).
std::int64_t count_unsynced_config_patches(Connection& conn);
// Number of rows with the given event_id (the catch-up skips events made here).
std::int64_t count_events_with_id(Connection& conn, std::string_view event_id);

}  // namespace korvel::db
