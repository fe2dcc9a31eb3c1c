#include <gtest/gtest.h>

#include "app/post_pacer.hpp"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

struct Paced : ::testing::Test {
    app::PostPacer pacer = app::PostPacer::public_orders();
    std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point{} + 1h;
    Paced() {
        pacer.now = [this] { return t; };
    }
    // How many of n posts at once from `client` are admitted.
    int admitted(const std::string& client, int n) {
        int ok = 0;
        for (int i = 0; i < n; ++i) ok += pacer.take(client).admitted();
        return ok;
    }
};

}  // namespace

// A guest's order and a second one always pass; a burst stops at four, the fifth is told to
// wait a quarter minute, and then one more goes every 15 s. Other addresses are not affected.
TEST_F(Paced, EachAddressHasAFewPostsAMinute) {
    EXPECT_EQ(admitted("192.0.2.7", 2), 2);
    EXPECT_EQ(admitted("192.0.2.7", 30), 2);
    EXPECT_EQ(pacer.take("192.0.2.7").wait, 15s);
    EXPECT_FALSE(pacer.take("192.0.2.7").venue_wide);
    EXPECT_EQ(admitted("192.0.2.8", 4), 4);
    t += 14s;
    EXPECT_EQ(pacer.take("192.0.2.7").wait, 1s);
    t += 1s;
    EXPECT_EQ(admitted("192.0.2.7", 3), 1);
    t += 1min;
    EXPECT_EQ(admitted("192.0.2.7", 10), 4) << "a quiet minute gives the whole allowance back";
}

// Many addresses together are bounded too, 30 at once and then one every 2 s, but only in
// their repeat orders: an address's first order of the hour passes whatever the others do, so
// a flood is bounded by the addresses it holds and a new guest still gets in.
TEST_F(Paced, AllAddressesTogetherBoundRepeatOrdersButNeverAFirstOne) {
    int ok = 0;
    for (int i = 0; i < 200; ++i) ok += admitted("198.51.100." + std::to_string(i), 1);
    EXPECT_EQ(ok, 200) << "first orders";
    ok = 0;
    for (int i = 0; i < 200; ++i) ok += admitted("198.51.100." + std::to_string(i), 1);
    EXPECT_EQ(ok, 30) << "second orders";
    const auto refused = pacer.take("198.51.100.0");
    EXPECT_EQ(refused.wait, 2s);
    EXPECT_TRUE(refused.venue_wide);
    EXPECT_TRUE(pacer.take("203.0.113.1").admitted()) << "a new guest during the flood";
    t += 2s;
    EXPECT_EQ(admitted("198.51.100.199", 1), 1);
    // A refusal counts nothing: the address refused above still has its allowance.
    t += 1min;
    EXPECT_EQ(admitted("198.51.100.198", 5), 4);
    // An hour after its last order an address is a newcomer again: it passes while the repeat
    // orders of others fill the venue's bound.
    t += 1h;
    for (int i = 0; i < 40; ++i) admitted("192.0.2." + std::to_string(i), 2);
    EXPECT_TRUE(pacer.take("192.0.2.39").venue_wide);
    EXPECT_TRUE(pacer.take("198.51.100.198").admitted());
}

// Marking ready is paced per address only: a hundred displays at their own pace leave every
// other display its whole allowance.
TEST(PostPacer, KitchenReadyHasNoVenueWideBound) {
    app::PostPacer pacer = app::PostPacer::kitchen_ready();
    auto t = std::chrono::steady_clock::time_point{} + 1h;
    pacer.now = [&] { return t; };
    int ok = 0;
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 25; ++j) ok += pacer.take("10.0.0." + std::to_string(i)).admitted();
    EXPECT_EQ(ok, 100 * 20);
    for (int j = 0; j < 20; ++j) EXPECT_TRUE(pacer.take("10.0.1.1").admitted()) << j;
    EXPECT_EQ(pacer.take("10.0.1.1").wait, 2s);
}

TEST(PostPacer, RetrySecondsRoundUp) {
    EXPECT_EQ(app::retry_seconds(1ms), 1);
    EXPECT_EQ(app::retry_seconds(15s), 15);
    EXPECT_EQ(app::retry_seconds(15001ms), 16);
}
