/*
 * Exercises the event bus, which hands each message to the subscriptions open at the time of
 * sending. A subscription reads at its own pace with try_recv, or with recv_or_arm, which leaves a
 * callback behind when nothing is waiting. The tests fix the limit of 64 unread messages, what a
 * slow reader loses, and what closing the bus or dropping a subscription does.
 */
#include "app/events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace korvel::app;

namespace {

// Stops at the first status other than message, so a lagged or closed result ends it just as empty
// does; callers that care check the status themselves.
std::vector<std::string> drain(EventSubscription& s) {
    std::vector<std::string> got;
    for (EventRecv r = s.try_recv(); r.status == RecvStatus::message; r = s.try_recv())
        got.push_back(r.message);
    return got;
}

}  // namespace

TEST(EventBus, EverySubscriberGetsEachMessageSentAfterItSubscribed) {
    auto bus = make_event_bus();
    bus->send("before anyone");  // dropped
    auto a = bus->subscribe();
    bus->send("order_updated");
    auto b = bus->subscribe();
    bus->send(R"({"order_id":1,"type":"kitchen_ready"})");
    EXPECT_EQ(drain(*a), (std::vector<std::string>{"order_updated",
                                                   R"({"order_id":1,"type":"kitchen_ready"})"}));
    EXPECT_EQ(drain(*b), (std::vector<std::string>{R"({"order_id":1,"type":"kitchen_ready"})"}));
    EXPECT_EQ(a->try_recv().status, RecvStatus::empty);
    EXPECT_EQ(bus->subscriber_count(), 2u);
    // Destroying the subscription is what unsubscribes; there is no separate call.
    b.reset();
    EXPECT_EQ(bus->subscriber_count(), 1u);
}

TEST(EventBus, SixtyFourWaitingAreDeliveredSixtyFiveLag) {
    auto bus = make_event_bus();
    auto full = bus->subscribe();
    auto over = bus->subscribe();
    for (int i = 0; i < 64; ++i) bus->send("m" + std::to_string(i));
    std::vector<std::string> got = drain(*full);
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(got.front(), "m0");
    EXPECT_EQ(got.back(), "m63");

    bus->send("m64");  // `over` now has 65 unread
    EventRecv r = over->try_recv();
    EXPECT_EQ(r.status, RecvStatus::lagged);
    // 65 unread with room for 64 means one was overwritten, m0.
    EXPECT_EQ(r.missed, 1u);
    // A reader that goes on after the lag resumes at the oldest message still held.
    EXPECT_EQ(over->try_recv().message, "m1");
    // The subscriber that kept up is not affected.
    EXPECT_EQ(drain(*full), (std::vector<std::string>{"m64"}));
}

TEST(EventBus, CloseDeliversWhatIsLeftThenEndsAndWakesWaiters) {
    auto bus = make_event_bus();
    auto sub = bus->subscribe();
    auto waiting = bus->subscribe();
    bus->send("sync_needed");
    drain(*waiting);
    int woken = 0;
    // The reader has drained its queue, so this call returns empty and arms the callback, which
    // close() then has to run.
    EXPECT_EQ(waiting->recv_or_arm([&] { ++woken; }).status, RecvStatus::empty);
    bus->close();
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(waiting->try_recv().status, RecvStatus::closed);
    // Closing keeps unread messages: the reader gets them first and sees closed only afterwards.
    EXPECT_EQ(sub->try_recv().message, "sync_needed");
    EXPECT_EQ(sub->try_recv().status, RecvStatus::closed);
    bus->send("after close");
    EXPECT_EQ(sub->try_recv().status, RecvStatus::closed);
}

TEST(EventBus, ArmedWakeRunsOnceAndIsReleasedWithTheSubscription) {
    auto bus = make_event_bus();
    auto sub = bus->subscribe();
    int woken = 0;
    EXPECT_EQ(sub->recv_or_arm([&] { ++woken; }).status, RecvStatus::empty);
    bus->send("a");
    bus->send("b");
    // The second send finds nothing armed. A reader has to call recv_or_arm again after each wake,
    // and it may then find more than one message.
    EXPECT_EQ(woken, 1);  // one-shot
    // A message already waiting is returned at once and nothing is armed.
    EXPECT_EQ(sub->recv_or_arm([&] { woken += 100; }).message, "a");

    auto token = std::make_shared<int>(0);
    auto other = bus->subscribe();
    other->recv_or_arm([token] {});
    // One reference is the local token, the other the copy captured by the armed callback.
    EXPECT_EQ(token.use_count(), 2);
    other.reset();
    EXPECT_EQ(token.use_count(), 1);
}

TEST(EventBus, ConcurrentSendersAndWaitingReaderLoseNothing) {
    auto bus = make_event_bus();
    auto sub = bus->subscribe();
    // Keeping the total under 64 means the reader cannot lag, however late it gets to run. kEach
    // must also stay below 100, since messages are numbered t * 100 + i.
    constexpr int kThreads = 4, kEach = 12;  // 48 in flight: below the ring size
    // Atomic because the callback runs on whichever thread is sending.
    std::atomic<int> wakes{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) bus->send(std::to_string(t * 100 + i));
        });
    std::vector<std::string> got;
    while (got.size() < kThreads * kEach) {
        EventRecv r = sub->recv_or_arm([&] { ++wakes; });
        ASSERT_NE(r.status, RecvStatus::lagged);
        if (r.status == RecvStatus::message) got.push_back(r.message);
        else std::this_thread::yield();
    }
    for (auto& t : ts) t.join();
    // Each sender's messages arrive in its sending order.
    for (int t = 0; t < kThreads; ++t) {
        int last = -1;
        for (const auto& m : got)
            if (std::stoi(m) / 100 == t) {
                EXPECT_GT(std::stoi(m), last);
                last = std::stoi(m);
            }
        // Sender 2, for example, must end at 211. With 48 messages received and each sender's
        // numbers strictly rising, none is lost or doubled.
        EXPECT_EQ(last, t * 100 + kEach - 1);
    }
}
