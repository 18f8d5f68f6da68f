// The real clock's waits: whole when nothing stops them, ended by a stop from another thread long before their
// deadline, and not begun when the stop came first.
#include "hy/core/clock.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace hy::core {
namespace {

using namespace std::chrono_literals;

TEST(RealClock, AWaitLastsUntilItsDeadlineUnlessStopped) {
    Clock& clock = real_clock();
    std::stop_source source;
    const auto deadline = clock.now() + 20ms;
    EXPECT_FALSE(clock.wait_until(deadline, source.get_token()));
    EXPECT_GE(clock.now(), deadline);
    EXPECT_FALSE(clock.wait_for(-1s, {})) << "a deadline that has passed";
    EXPECT_FALSE(clock.wait_for(1ms, {})) << "a token without a stop source";
}

TEST(RealClock, AStopFromAnotherThreadEndsAWaitAtOnce) {
    Clock& clock = real_clock();
    std::stop_source source;
    const auto deadline = clock.now() + 60s;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        source.request_stop();
    });
    EXPECT_TRUE(clock.wait_until(deadline, source.get_token()));
    stopper.join();
    EXPECT_LT(clock.now(), deadline) << "the wait ran to its deadline";
    // Stopped before it starts, a wait does not begin.
    EXPECT_TRUE(clock.wait_until(clock.now() + 60s, source.get_token()));
}

}  // namespace
}  // namespace hy::core
