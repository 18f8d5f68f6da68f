/*
 * Paces transfers with a token bucket: take() refills tokens_ for the time since the last call,
 * capped at one second of rate_, charges all n bytes up front and then sleeps off any debt outside
 * the lock.
 */
#include "hy/client/rate_limiter.hpp"

#include <algorithm>
#include <chrono>

namespace hy::client {

using hy::core::Clock;

RateLimiter::RateLimiter(std::uint64_t bytesPerSecond, Clock& clock)
    : clock_(clock), rate_(bytesPerSecond), last_(clock.now()) {}

double RateLimiter::tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
}

void RateLimiter::take(std::uint64_t n, const hy::core::CancelFlag& stop) {
    using namespace std::chrono;
    const std::uint64_t rate = rate_.load();
    if (rate == 0) return;

    double waitSeconds = 0;
    {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = clock_.now();
        // A clock that stands still or goes back adds no tokens rather than draining them.
        const double elapsed = now > last_ ? duration<double>(now - last_).count() : 0.0;
        last_ = now;
        const double r = static_cast<double>(rate);
        // E.g. rate 1000 with tokens_ at 1000 and n 1500: tokens_ becomes -500 and the wait is 0.5
        // s.
        tokens_ = std::min(tokens_ + elapsed * r, r) - static_cast<double>(n);
        if (tokens_ < 0) waitSeconds = -tokens_ / r;
    }

    if (waitSeconds > 0)
        clock_.wait_for(ceil<nanoseconds>(duration<double>(waitSeconds)), hy::core::stop_token_of(stop));
}

}  // namespace hy::client
