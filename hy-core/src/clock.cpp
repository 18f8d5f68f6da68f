#include "hy/core/clock.hpp"

#include <condition_variable>
#include <mutex>

namespace hy::core {
namespace {

class RealClock final : public Clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }

    bool wait_until(time_point deadline, std::stop_token stop) override {
        // Each wait has its own condition: a stop wakes exactly the waits on its token.
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait_until(lock, stop, deadline, [] { return false; });
        return stop.stop_requested();
    }
};

}  // namespace

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

}  // namespace hy::core
