// The progress reporter: while a job runs, turns the engine's shared counters into the page's "job" event four
// times a second, with the download speed over the last four seconds and the time left at that speed.
//
// Threads: `ProgressReporter::run` is the body of the reporter's own thread; `stop` and `wait_first_event` may be
// called from any thread (the job worker's). `SpeedWindow` belongs to one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "hy/core/clock.hpp"
#include "hy/core/job.hpp"

namespace hy::app {

using hy::core::Clock;

// Samples of the downloaded counter over the last four seconds; never fewer than the two newest, so a gap longer
// than the window (a suspended machine) still averages over that gap.
class SpeedWindow {
public:
    // Adds the sample taken at `now`; answers the speed in bytes per second, 0 while the window spans 0.4 s or less.
    double add(Clock::time_point now, std::uint64_t downloaded);

private:
    struct Sample {
        Clock::time_point time;
        std::uint64_t downloaded = 0;
    };
    std::deque<Sample> samples_;
};

// The payload of "job".
struct ProgressEvent {
    std::string channel;
    std::string kind;
    std::string_view phase;
    std::uint64_t workDone = 0;
    std::uint64_t workTotal = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t downloadTotal = 0;
    std::uint64_t filesChecked = 0;
    std::uint64_t filesTotal = 0;
    double speed = 0;
    std::optional<double> eta;  // none while the speed is 1024 bytes per second or less
};

// Compact JSON, keys in the order of the fields above.
std::string progress_event_to_json(const ProgressEvent& event);

// One reading of the counters at `now`, fed through the window. Each counter is loaded on its own.
ProgressEvent read_progress(const hy::core::JobProgress& progress, SpeedWindow& window, Clock::time_point now,
                            const std::string& channel, const std::string& kind);

class ProgressReporter {
public:
    using Emit = std::function<void(std::string payload_json)>;
    static constexpr std::chrono::milliseconds kPeriod{250};

    ProgressReporter(std::string channel, std::string kind, std::shared_ptr<const hy::core::JobProgress> progress,
                     Emit emit, Clock& clock = hy::core::real_clock());

    // Sends a first event at once, then one after every pause of `kPeriod`, until stopped.
    void run();
    // No event starts after this, and `run` returns without finishing its pause.
    void stop() { stop_.request_stop(); }
    // Returns once the first event has gone out (or `run` has ended without one), so that the job's first event
    // shows the counters as they were reset, before the engine moves them.
    void wait_first_event() const { started_.wait(false); }

private:
    std::string channel_;
    std::string kind_;
    std::shared_ptr<const hy::core::JobProgress> progress_;
    Emit emit_;
    Clock& clock_;
    std::stop_source stop_;
    std::atomic<bool> started_{false};
};

}  // namespace hy::app
