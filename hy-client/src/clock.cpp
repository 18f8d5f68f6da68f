/*
 * Supplies the process's one real clock, steady-clock time and thread sleeps, as a static built on
 * first use.
 */
#include "hy/client/clock.hpp"

#include <thread>

namespace hy::client {
namespace {

class RealClock final : public Clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

}  // namespace hy::client
