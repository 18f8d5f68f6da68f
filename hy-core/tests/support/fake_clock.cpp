/*
 * Simulated time: it moves only when wait_until runs scheduled actions and reaches its deadline,
 * or when advance adds to it; when_elapsed fills the schedule that waits drain in time order, and
 * waits and on_wait report each wait.
 */
#include "fake_clock.hpp"

#include <algorithm>

namespace hy::test {

core::Clock::time_point FakeClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

bool FakeClock::wait_until(time_point deadline, std::stop_token stop) {
    if (stop.stop_requested()) return true;
    time_point began;
    {
        std::lock_guard lock(mutex_);
        began = now_;
    }
    // The actions due inside the wait, one at a time in their order, each at its own moment.
    for (;;) {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            const auto next = due_.begin();
            // Only actions due at or before the deadline run, earliest first, and each one runs at
            // its own moment.
            if (next == due_.end() || next->first > deadline) break;
            // An action whose moment has already passed runs at the current time, because time
            // never goes back.
            now_ = std::max(now_, next->first);
            action = std::move(next->second);
            // The action is taken off the schedule and run outside the lock, so it may schedule
            // more actions or call advance without deadlocking.
            due_.erase(next);
        }
        action();
        if (stop.stop_requested()) break;
    }
    std::function<void(time_point)> hook;
    time_point now;
    {
        std::lock_guard lock(mutex_);
        if (!stop.stop_requested()) now_ = std::max(now_, deadline);
        now = now_;
        // A wait in which no time passed is not recorded and calls no hook.
        if (now == began) return stop.stop_requested();
        waits_.push_back(now - began);
        hook = hook_;
    }
    if (hook) hook(now);
    return stop.stop_requested();
}

void FakeClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
}

void FakeClock::when_elapsed(std::chrono::nanoseconds elapsed, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    due_.emplace(start_ + elapsed, std::move(action));
}

void FakeClock::on_wait(std::function<void(time_point)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<std::chrono::nanoseconds> FakeClock::waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

std::chrono::nanoseconds FakeClock::elapsed() {
    std::lock_guard lock(mutex_);
    return now_ - start_;
}

}  // namespace hy::test
