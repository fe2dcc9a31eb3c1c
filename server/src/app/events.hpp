#pragma once
// The event bus: one in-process broadcast channel of short text messages ("order_updated", or a
// compact JSON object with a "type") from the handlers and cloud tasks to every open
// /api/events stream and the sync worker.
//
// A ring of 64 slots: every subscriber receives every message sent after it subscribed, in
// sending order, as its own copy. A subscriber that has not read a message by the time 64 newer
// ones were sent loses it and is told that it lagged. Sending never waits for a subscriber.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvel::app {

class EventSubscription;

class EventBus : public std::enable_shared_from_this<EventBus> {
public:
    static constexpr size_t kCapacity = 64;

    // Use make_event_bus: subscriptions keep the bus alive through a shared handle.
    explicit EventBus(size_t capacity = kCapacity);
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    // Broadcasts one message. Dropped when nobody is subscribed. Never blocks on subscribers and
    // never fails; the wake callbacks armed by waiting subscribers run on the calling thread
    // after the bus lock is released. A message sent after close() is dropped.
    void send(std::string message);

    // A new subscription that sees every message sent from now on. Safe from any thread.
    std::shared_ptr<EventSubscription> subscribe();

    // Closes the channel: subscribers read what is left, then get `closed`. Waiting subscribers
    // are woken.
    void close();

    size_t subscriber_count() const;

private:
    friend class EventSubscription;
    mutable std::mutex mu_;
    std::vector<std::string> ring_;
    uint64_t head_ = 0;  // number of messages stored so far
    bool closed_ = false;
    size_t subscribers_ = 0;
    uint64_t next_id_ = 0;
    std::unordered_map<uint64_t, std::function<void()>> armed_;  // by subscription id
};

// The sending handle kept in AppState (`events`) and shared by every worker.
using EventSender = std::shared_ptr<EventBus>;

EventSender make_event_bus(size_t capacity = EventBus::kCapacity);

enum class RecvStatus {
    message,  // `message` holds the next message
    empty,    // nothing new yet
    lagged,   // messages were lost; `missed` says how many. The next read goes on from the
              // oldest message still held.
    closed,   // the channel is closed and everything was read
};

struct EventRecv {
    RecvStatus status = RecvStatus::empty;
    std::string message;
    uint64_t missed = 0;
};

// One reader of the bus. Owned by one consumer; its reads are not meant to run concurrently.
// Dropping it unsubscribes and releases an armed wake callback.
class EventSubscription {
public:
    EventSubscription(std::shared_ptr<EventBus> bus, uint64_t id, uint64_t pos);
    ~EventSubscription();
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;

    // The next message, without waiting.
    EventRecv try_recv();
    // Like try_recv; when it would give `empty`, `wake` is armed instead (replacing one armed
    // earlier) and is called once, on the sender's thread, when a message arrives or the bus
    // closes. `wake` must not block; it typically posts to the consumer's executor.
    EventRecv recv_or_arm(std::function<void()> wake);

private:
    EventRecv read_locked();
    std::shared_ptr<EventBus> bus_;
    uint64_t id_;
    uint64_t pos_;
};

}  // namespace korvel::app
