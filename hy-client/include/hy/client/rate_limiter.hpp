// The bandwidth limiter that every piece download of the process is charged to: a token bucket of at most one
// second of the rate, whose debt is carried in the tokens, so that several workers charging at once converge to
// the rate together. A rate of 0 means no limit.
//
// Threads: shared by every worker. The lock is held only to update the bucket; waiting happens outside it, on
// the clock, and a stop ends every wait at once. The rate is an atomic that the settings change at any time; the
// change counts from the next charge.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "hy/core/clock.hpp"
#include "hy/core/job.hpp"

namespace hy::client {

class RateLimiter {
public:
    explicit RateLimiter(std::uint64_t bytesPerSecond, hy::core::Clock& clock = hy::core::real_clock());
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    void set_rate(std::uint64_t bytesPerSecond) { rate_.store(bytesPerSecond); }
    std::uint64_t rate() const { return rate_.load(); }
    double tokens() const;

    // Returns when `n` more bytes may be sent, or as soon as `stop` is requested. The charge stays in the debt.
    void take(std::uint64_t n, const hy::core::CancelFlag& stop);

private:
    hy::core::Clock& clock_;
    std::atomic<std::uint64_t> rate_;
    mutable std::mutex mutex_;
    hy::core::Clock::time_point last_;  // guarded by mutex_
    double tokens_ = 0;                 // guarded by mutex_; negative while downloads run ahead of the rate
};

// limitMbps megabits per second in bytes per second.
constexpr std::uint64_t mbps_to_bytes_per_second(std::uint64_t limitMbps) { return limitMbps * 125'000; }

// Whether the flag's stop is requested; no flag never is.
inline bool is_set(const hy::core::CancelFlag& flag) { return flag && flag->stop_requested(); }

}  // namespace hy::client
