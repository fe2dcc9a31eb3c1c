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
        for (int i = 0; i < n; ++i) ok += pacer.take(client) == 0s;
        return ok;
    }
};

}  // namespace

// A guest's order and a second one always pass; a burst stops at four, the fifth is told to
// wait a quarter minute, and then one more goes every 15 s. Other addresses are not affected.
TEST_F(Paced, EachAddressHasAFewPostsAMinute) {
    EXPECT_EQ(admitted("192.0.2.7", 2), 2);
    EXPECT_EQ(admitted("192.0.2.7", 30), 2);
    EXPECT_EQ(pacer.take("192.0.2.7"), 15s);
    EXPECT_EQ(admitted("192.0.2.8", 4), 4);
    t += 14s;
    EXPECT_EQ(pacer.take("192.0.2.7"), 1s);
    t += 1s;
    EXPECT_EQ(admitted("192.0.2.7", 3), 1);
    t += 1min;
    EXPECT_EQ(admitted("192.0.2.7", 10), 4) << "a quiet minute gives the whole allowance back";
}

// Many addresses together are bounded too: 30 at once, then one every 2 s.
TEST_F(Paced, AllAddressesTogetherAreBounded) {
    int ok = 0;
    for (int i = 0; i < 200; ++i) ok += admitted("198.51.100." + std::to_string(i), 1);
    EXPECT_EQ(ok, 30);
    EXPECT_EQ(pacer.take("203.0.113.1"), 2s);
    t += 2s;
    EXPECT_EQ(admitted("203.0.113.1", 1), 1);
    // A refusal counts nothing: the address refused above still has its whole allowance.
    t += 1min;
    EXPECT_EQ(admitted("198.51.100.199", 5), 4);
}

TEST(PostPacer, RetrySecondsRoundUp) {
    EXPECT_EQ(app::retry_seconds(1ms), 1);
    EXPECT_EQ(app::retry_seconds(15s), 15);
    EXPECT_EQ(app::retry_seconds(15001ms), 16);
}
