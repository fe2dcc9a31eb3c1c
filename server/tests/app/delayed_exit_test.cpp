#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "accounts/delayed_exit.hpp"

using namespace std::chrono;

TEST(DelayedExitDeathTest, EndsTheProcessWithCodeZeroAfterAbout400ms) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto start = steady_clock::now();
    EXPECT_EXIT(
        {
            korvel::accounts::delayed_exit();
            std::this_thread::sleep_for(seconds(10));  // the process ends before this returns
            std::_Exit(3);
        },
        testing::ExitedWithCode(0), "");
    auto ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_GE(ms, 400);
    EXPECT_LT(ms, 8000);  // the child re-runs this program first; never exiting is code 3 at 10 s
}
