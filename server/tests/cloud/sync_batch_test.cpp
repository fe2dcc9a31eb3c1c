// The outbox batch text and the status text of the sync worker's log lines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sync/sync_worker.hpp"

namespace korvel::sync {
namespace {

// Checks the text of an outbox batch as a string, because stored payloads are inserted as they are
// and a JSON comparison would hide changes in spacing or escapes. One helper builds an event,
// another cuts its payload back out of a one-event batch.
db::OutboxEvent event(std::string payload, std::string type = "order_closed") {
    return db::OutboxEvent{7, "e-1", std::move(type), std::move(payload), "2026-01-05T09:00:00Z"};
}

// The offset 10 is the length of "payload": with its quotes and colon. Searching for created_at
// from the end keeps the cut right even if the payload contains that key, but it relies on the
// batch holding one event.
std::string payload_of(const std::string& stored) {
    std::string text = sync_batch_text("v", "1", {event(stored)});
    auto start = text.find("\"payload\":") + 10;
    auto end = text.rfind(",\"created_at\":");
    return text.substr(start, end - start);
}

TEST(SyncBatch, PayloadIsInsertedTrimmedWhenItIsAnObjectOrArrayAndNullOtherwise) {
    struct Case {
        std::string stored, sent;
    } cases[] = {
        {"  {\"o\": 1}\n\t", "{\"o\": 1}"},   // inner spacing kept, outer removed
        {"[1,2]", "[1,2]"},
        {"{not json", "{not json"},          // sent as stored; the cloud decides
        {"42", "null"},
        {"\"text\"", "null"},
        {"", "null"},
        {"   ", "null"},
        {"true", "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(payload_of(c.stored), c.sent) << c.stored;
}

TEST(SyncBatch, WholeBodyByteForByteWithEscapes) {
    std::vector<db::OutboxEvent> events = {
        {1, "a", "q\"b\\n\nr\r", "{\"x\":1}", "t1"},
        {2, "b", std::string("c\x01\x1f\b\f\t/\x7f") + "\xc3\xbc", " [ ] ", "t2"},
    };
    EXPECT_EQ(sync_batch_text("caf\xc3\xa9\"1", "", events),
              "{\"venue_id\":\"caf\xc3\xa9\\\"1\",\"client_version\":\"\",\"events\":["
              "{\"event_id\":\"a\",\"event_type\":\"q\\\"b\\\\n\\nr\\r\",\"payload\":{\"x\":1},"
              "\"created_at\":\"t1\"},"
              "{\"event_id\":\"b\",\"event_type\":\"c\\u0001\\u001f\\b\\f\\t/\x7f\xc3\xbc\","
              "\"payload\":[ ],\"created_at\":\"t2\"}]}");
    EXPECT_EQ(sync_batch_text("v", "0.3.0", {}),
              "{\"venue_id\":\"v\",\"client_version\":\"0.3.0\",\"events\":[]}");
    // What a JSON reader makes of it is the same text back.
    auto parsed = nlohmann::json::parse(sync_batch_text("v", "1", events));
    EXPECT_EQ(parsed["events"][1]["event_type"], std::string("c\x01\x1f\b\f\t/\x7f\xc3\xbc"));
}

}  // namespace
}  // namespace korvel::sync
