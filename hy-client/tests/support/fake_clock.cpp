/*
 * Each sleep moves the stored time forward by the whole requested duration at once, records that
 * duration, then calls the on_sleep hook with the new time. The hook is copied under the lock and
 * called outside it, so it may call now(), elapsed() or advance() without deadlocking.
 */
#include "fake_clock.hpp"

namespace hy::client::test {

Clock::time_point FakeClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::sleep_for(std::chrono::nanoseconds duration) {
    std::function<void(time_point)> hook;
    time_point now;
    {
        std::lock_guard lock(mutex_);
        now_ += duration;
        now = now_;
        sleeps_.push_back(duration);
        hook = hook_;
    }
    if (hook) hook(now);
}

void FakeClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
}

void FakeClock::on_sleep(std::function<void(time_point)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

std::chrono::nanoseconds FakeClock::elapsed() {
    std::lock_guard lock(mutex_);
    return now_ - start_;
}

}  // namespace hy::client::test
