// The clock seam: the monotonic time and sleeping, for every rule that depends on them (bandwidth limiter,
// download back-off, the sign-in wait), so their tests can run minutes of waiting without real sleeping.
//
// Threads: `real_clock()` may be used by any number of threads at once; test clocks say what they allow.
#pragma once

#include <chrono>

namespace hy::client {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The steady clock and the thread's own sleep.
Clock& real_clock();

}  // namespace hy::client
