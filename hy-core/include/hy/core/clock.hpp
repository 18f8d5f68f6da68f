// The clock seam: the monotonic time, and waits that end at a deadline or as soon as a stop is requested, for
// every rule that depends on them (the bandwidth limiter, the download back-off, the sign-in wait, the progress
// reporter, the single instance's waits), so that their tests run minutes of waiting without real waiting and a
// stop never waits out a pause.
//
// Threads: `real_clock()` may be used by any number of threads at once; test clocks say what they allow. A stop
// token's stop may be requested from any thread, and ends the waits on it at once.
#pragma once

#include <chrono>
#include <stop_token>

namespace hy::core {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() = 0;
    // Returns at `deadline` (at once when it has passed), or as soon as a stop is requested on `stop`, whichever
    // comes first; answers whether the stop was requested. A token without a stop source waits the whole time.
    virtual bool wait_until(time_point deadline, std::stop_token stop) = 0;
    bool wait_for(std::chrono::nanoseconds duration, std::stop_token stop) {
        return wait_until(now() + duration, std::move(stop));
    }
};

// The steady clock, and waits on the thread that calls them.
Clock& real_clock();

}  // namespace hy::core
