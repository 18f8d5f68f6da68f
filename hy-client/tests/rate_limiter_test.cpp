#include "hy/client/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "fake_clock.hpp"

namespace hy::client {
namespace {

using namespace std::chrono_literals;
using hy::test::FakeClock;

std::chrono::nanoseconds total(const std::vector<std::chrono::nanoseconds>& sleeps) {
    return std::accumulate(sleeps.begin(), sleeps.end(), std::chrono::nanoseconds(0));
}

hy::core::CancelFlag set_flag() {
    auto flag = hy::core::make_cancel_flag();
    flag->request_stop();
    return flag;
}

TEST(RateLimiter, RateZeroNeitherWaitsNorCharges) {
    FakeClock clock;
    RateLimiter limiter(0, clock);
    clock.advance(5s);
    limiter.take(1'000'000'000, nullptr);
    EXPECT_EQ(limiter.tokens(), 0.0);
    EXPECT_TRUE(clock.waits().empty());
    // A later limit counts from the untouched start: five idle seconds fill the bucket to one second of rate.
    limiter.set_rate(1000);
    limiter.take(1000, nullptr);
    EXPECT_EQ(limiter.tokens(), 0.0);
    EXPECT_TRUE(clock.waits().empty());
}

TEST(RateLimiter, TheDebtDecidesTheWait) {
    {
        FakeClock clock;
        RateLimiter limiter(125'000, clock);
        limiter.take(1'000'000, nullptr);
        EXPECT_EQ(limiter.tokens(), -1'000'000.0);
        EXPECT_EQ(clock.waits(), (std::vector<std::chrono::nanoseconds>{8s})) << "one wait, in one piece";
    }
    {
        // A second worker charges the same size one second after the first, which is still waiting.
        FakeClock clock;
        RateLimiter limiter(125'000, clock);
        limiter.take(1'000'000, set_flag());
        clock.advance(1s);
        limiter.take(1'000'000, nullptr);
        EXPECT_EQ(limiter.tokens(), -1'875'000.0);
        EXPECT_EQ(total(clock.waits()), 15s);
    }
}

TEST(RateLimiter, TheBucketHoldsOneSecondOfRate) {
    FakeClock clock;
    RateLimiter limiter(1000, clock);
    clock.advance(10s);
    limiter.take(1000, nullptr);  // a full bucket after idling: at once
    EXPECT_TRUE(clock.waits().empty());
    clock.advance(10s);
    limiter.take(1500, nullptr);  // only one second was kept, so half a second of debt
    EXPECT_EQ(total(clock.waits()), 500ms);
    EXPECT_EQ(limiter.tokens(), -500.0);
}

TEST(RateLimiter, ANewRateCountsFromTheNextChargeAndKeepsTheBucket) {
    FakeClock clock;
    RateLimiter limiter(1000, clock);
    limiter.take(500, set_flag());
    limiter.set_rate(100);
    EXPECT_EQ(limiter.tokens(), -500.0);
    limiter.take(0, nullptr);
    EXPECT_EQ(total(clock.waits()), 5s);
}

TEST(RateLimiter, AStopEndsTheWaitAtOnceAndTheChargeStays) {
    FakeClock clock;
    RateLimiter limiter(125'000, clock);
    auto stop = hy::core::make_cancel_flag();
    clock.when_elapsed(1s, [&] { stop->request_stop(); });
    limiter.take(1'000'000, stop);  // eight seconds of debt
    EXPECT_EQ(clock.elapsed(), 1s);
    EXPECT_EQ(limiter.tokens(), -1'000'000.0);
    limiter.take(1000, stop);  // stopped before: no wait at all
    EXPECT_EQ(clock.elapsed(), 1s);
}

TEST(RateLimiter, ManyWorkersChargeAtOnce) {
    RateLimiter limiter(1'000'000'000);  // real time; fast enough that nobody waits long
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) limiter.take(10'000, nullptr);
        });
    for (int t = 0; t < 4; ++t) limiter.set_rate(2'000'000'000);
    for (auto& w : workers) w.join();
    EXPECT_LE(limiter.tokens(), 2'000'000'000.0);
}

}  // namespace
}  // namespace hy::client
