// A clock for tests: time moves only when someone waits on it (or the test advances it), so waits of seconds run
// at once and their lengths can be read back. A wait moves the time to its deadline, unless a stop comes first:
// one requested before the wait ends it at once, and so does one that an action the test scheduled for a moment
// inside the wait requests when the time passes that moment (the wait then ends there).
//
// Threads: any; one mutex guards the time, the schedule and the record of waits. Hooks and actions run outside it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "hy/core/clock.hpp"

namespace hy::test {

class FakeClock final : public core::Clock {
public:
    time_point now() override;
    bool wait_until(time_point deadline, std::stop_token stop) override;
    void advance(std::chrono::nanoseconds duration);

    // Runs `action` when the time passes `elapsed` (since the clock was made) during a wait.
    void when_elapsed(std::chrono::nanoseconds elapsed, std::function<void()> action);
    // Called after every wait that let time pass, with the new time.
    void on_wait(std::function<void(time_point)> hook);
    // How long each wait that let time pass lasted, in order.
    std::vector<std::chrono::nanoseconds> waits() const;
    // Time passed since the clock was made.
    std::chrono::nanoseconds elapsed();

private:
    mutable std::mutex mutex_;
    time_point start_ = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
    time_point now_ = start_;                               // guarded by mutex_
    std::multimap<time_point, std::function<void()>> due_;  // guarded by mutex_
    std::vector<std::chrono::nanoseconds> waits_;           // guarded by mutex_
    std::function<void(time_point)> hook_;                  // guarded by mutex_
};

}  // namespace hy::test
