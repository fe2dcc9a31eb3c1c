/*
 * Tests a queue of events waiting to be synced: a type and a JSON payload go in as one row of
 * sync_outbox, unsynced rows come out in batches, oldest first, and each is then marked as synced.
 * Payloads are compared as exact text, so key order, escaping and the lack of spaces are all fixed
 * by these tests. The queue functions work on a connection that the caller has obtained through
 * lock_conn.
 */
#include "db/outbox.hpp"

#include <gtest/gtest.h>

#include <set>

#include "memdb.hpp"

using namespace korvel;
using namespace korvel::db;
using testdb::fresh_db;

namespace {

struct PayloadCase {
    const char* name;
    OutboxEventType type;
    nlohmann::json payload;
    const char* type_text;
    const char* expected;
};

// nlohmann::json keeps object keys sorted by default, so the expected texts are alphabetical
// whatever the order in which a payload was built.
TEST(Outbox, QueuedRowsCarryTypeCompactSortedPayloadAndFreshUuid) {
    // The figures agree with each other: 2 * 2200 + 1 * 0 = 4400, and the two payments, 1000 +
    // 3400, come to the same.
    OrderClosedPayload closed{0, {{1, 2, 2200}, {7, 1, 0}}, "Cash + Card", 7,
                              {{"Cash", 1000}, {"Card", 3400}}, "Table 1", 4400};
    // The tab payloads give their one amount twice, also as total_cents. An empty payment list is
    // written as [] and not left out. Letters outside ASCII stay as they are, while quotes,
    // backslashes and newlines are escaped.
    const PayloadCase cases[] = {
        {"order_closed", OutboxEventType::order_closed, to_json(closed), "order_closed",
         R"({"d":0,"i":[[1,2,2200],[7,1,0]],"m":"Cash + Card","o":7,"p":[["Cash",1000],["Card",3400]],"t":"Table 1","total_cents":4400})"},
        {"tab_opened", OutboxEventType::tab_opened,
         to_json(TabOpenedPayload{2500, "Genel Müşteri", "", "u-1", "Garden 1"}), "tab_opened",
         R"({"amount_cents":2500,"customer_name":"Genel Müşteri","customer_phone":"","tab_uid":"u-1","table_name":"Garden 1","total_cents":2500})"},
        {"order_refunded", OutboxEventType::order_refunded,
         to_json(OrderRefundedPayload{9, {}, "2026-12-21T10:00:00+03:00", 1200}),
         "order_refunded",
         R"({"order_id":9,"p":[],"refunded_at":"2026-12-21T10:00:00+03:00","total_cents":1200})"},
        {"tab_settled", OutboxEventType::tab_settled,
         to_json(TabSettledPayload{300, "Şule \"Ş\" \\ x\n", "Cash", "2026-12-21T07:00:00+00:00", "u-2"}),
         "tab_settled",
         R"({"amount_cents":300,"customer_name":"Şule \"Ş\" \\ x\n","method":"Cash","settled_at":"2026-12-21T07:00:00+00:00","tab_uid":"u-2","total_cents":300})"},
        {"shift_opened", OutboxEventType::shift_opened,
         to_json(ShiftOpenedPayload{"2026-12-21T07:00:00+00:00", "Ayşe", 15000, "s-1"}),
         "shift_opened",
         R"({"opened_at":"2026-12-21T07:00:00+00:00","opened_by":"Ayşe","opening_cash_cents":15000,"shift_uid":"s-1"})"},
        {"shift_closed", OutboxEventType::shift_closed,
         to_json(ShiftClosedPayload{"2026-12-21T19:00:00.5+00:00", 0, "s-1"}), "shift_closed",
         R"({"closed_at":"2026-12-21T19:00:00.5+00:00","closing_cash_cents":0,"shift_uid":"s-1"})"},
        {"config_patch", OutboxEventType::config_patch,
         config_patch_json("payments", nlohmann::json::array({{{"name", "Cash"}, {"active", true}}})),
         "config_patch", R"({"data":[{"active":true,"name":"Cash"}],"section":"payments"})"},
    };
    Db db = fresh_db();
    std::set<std::string> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id;
        {
            // This connection goes out of scope with the inner block, before lock_conn is called
            // again below.
            auto conn = lock_conn(db);
            id = queue_outbox_event(*conn, c.type, c.payload, "2026-12-21T07:00:00+00:00");
        }
        EXPECT_TRUE(testdb::is_uuid_v4(id)) << id;
        // The set spans all rows, and insert reports false for an id it already holds, so a
        // repeated one fails here.
        EXPECT_TRUE(ids.insert(id).second);
        EXPECT_EQ(outbox_event_type_name(c.type), c.type_text);
        auto conn = lock_conn(db);
        auto st = conn->prepare(
            "SELECT event_type, payload_json, synced, created_at FROM sync_outbox WHERE event_id = ?1");
        st.bind_all(id);
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.text(0), c.type_text);
        EXPECT_EQ(st.text(1), c.expected);
        EXPECT_EQ(st.int64(2), 0);
        EXPECT_EQ(st.text(3), "2026-12-21T07:00:00+00:00");
    }
}

TEST(Outbox, PayloadTextEscapesControlCharactersAndSurvivesBadUtf8) {
    EXPECT_EQ(outbox_payload_text({{"b", std::string("\x01\t")}, {"a", 1}}),
              R"({"a":1,"b":"\u0001\t"})");
    // The lone 0xFF byte is not valid UTF-8 and comes out as the replacement character. A plain
    // dump() with nlohmann's default settings would throw here.
    EXPECT_EQ(outbox_payload_text({{"k", std::string("a\xff")}}), "{\"k\":\"a\xEF\xBF\xBD\"}");
}

// All four rows carry the same created_at, so the order has to come from the ids. The batch of two
// takes n = 0 and 1, both config patches; marking them brings the counts from 4 to 2 and from 3 to
// 1.
TEST(Outbox, UnsyncedBatchIsOldestFirstAndMarkingRemovesRows) {
    Db db = fresh_db();
    auto conn = lock_conn(db);
    for (int i = 0; i < 3; ++i)
        queue_outbox_event(*conn, OutboxEventType::config_patch, {{"n", i}}, "t");
    queue_outbox_event(*conn, OutboxEventType::shift_opened, {{"n", 3}}, "t");

    EXPECT_EQ(count_unsynced_events(*conn), 4);
    EXPECT_EQ(count_unsynced_config_patches(*conn), 3);
    auto batch = list_unsynced_events(*conn, 2);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_LT(batch[0].id, batch[1].id);
    EXPECT_EQ(batch[0].payload_json, R"({"n":0})");
    EXPECT_EQ(batch[0].event_type, "config_patch");
    EXPECT_EQ(count_events_with_id(*conn, batch[0].event_id), 1);
    EXPECT_EQ(count_events_with_id(*conn, "not-an-event"), 0);

    for (const auto& e : batch) mark_event_synced(*conn, e.id);
    EXPECT_EQ(count_unsynced_events(*conn), 2);
    EXPECT_EQ(count_unsynced_config_patches(*conn), 1);
    auto rest = list_unsynced_events(*conn, 100);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].payload_json, R"({"n":2})");
    EXPECT_EQ(rest[1].event_type, "shift_opened");
}

TEST(Outbox, UnreadableRowFailsTheWholeBatch) {
    Db db = fresh_db();
    auto conn = lock_conn(db);
    queue_outbox_event(*conn, OutboxEventType::config_patch, {{"n", 0}}, "t");
    // The payload is written as a BLOB literal where text is expected. The readable row queued
    // before it is not returned on its own: the call throws.
    conn->exec(
        "INSERT INTO sync_outbox (event_id, event_type, payload_json, synced, created_at) "
        "VALUES ('x', 'config_patch', x'7b7d', 0, 't')");
    EXPECT_THROW(list_unsynced_events(*conn, 100), DbError);
}

// The first insert passes and the identical second one fails, so the table itself keeps event ids
// unique.
TEST(Outbox, RepeatedEventIdIsRefused) {
    Db db = fresh_db();
    auto conn = lock_conn(db);
    const char* sql =
        "INSERT INTO sync_outbox (event_id, event_type, payload_json, synced, created_at) "
        "VALUES ('same', 'config_patch', '{}', 0, 't')";
    conn->exec(sql);
    EXPECT_THROW(conn->exec(sql), DbError);
}

}  // namespace
