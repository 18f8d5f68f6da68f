// A clock for tests: time moves only when someone sleeps on it (or the test advances it), so waits of seconds
// run at once and their lengths can be read back.
//
// Threads: any; one mutex guards the time and the record of sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "hy/client/clock.hpp"

namespace hy::client::test {

class FakeClock final : public Clock {
public:
    time_point now() override;
    void sleep_for(std::chrono::nanoseconds duration) override;
    void advance(std::chrono::nanoseconds duration);

    // Called after every sleep, outside the lock, with the new time.
    void on_sleep(std::function<void(time_point)> hook);
    std::vector<std::chrono::nanoseconds> sleeps() const;
    // Time passed since the clock was made.
    std::chrono::nanoseconds elapsed();

private:
    mutable std::mutex mutex_;
    time_point start_ = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
    time_point now_ = start_;                       // guarded by mutex_
    std::vector<std::chrono::nanoseconds> sleeps_;  // guarded by mutex_
    std::function<void(time_point)> hook_;          // guarded by mutex_
};

}  // namespace hy::client::test
