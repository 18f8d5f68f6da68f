// One changeable slot of the application state with its own lock. The lock is held only while the given function
// copies, checks or replaces the value; taking a second slot's lock while one is held is a programming error that
// stops a checked build, because no code path may ever hold two slot locks at once.
//
// Threads: any thread; each slot is guarded by its own mutex.
#pragma once

#include <cassert>
#include <mutex>
#include <utility>

namespace hy::app {

namespace detail {
// How many slot locks this thread holds now: 0 or 1.
inline thread_local int slotLocksHeld = 0;
}  // namespace detail

template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // Runs `f` on the value under the lock; `f` must not wait, log, or touch another slot.
    template <class F>
    decltype(auto) with(F&& f) {
        assert(detail::slotLocksHeld == 0 && "two application-state locks held at once");
        std::lock_guard lock(mutex_);
        ++detail::slotLocksHeld;
        struct Release {
            ~Release() { --detail::slotLocksHeld; }
        } release;
        return std::forward<F>(f)(value_);
    }

    T get() {
        return with([](const T& value) { return value; });
    }
    void set(T value) {
        with([&](T& slot) { slot = std::move(value); });
    }
    T exchange(T value) {
        return with([&](T& slot) { return std::exchange(slot, std::move(value)); });
    }

private:
    std::mutex mutex_;
    T value_{};  // guarded by mutex_
};

}  // namespace hy::app
