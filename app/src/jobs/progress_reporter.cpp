#include "jobs/progress_reporter.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace hy::app {
namespace {

constexpr std::chrono::seconds kWindow{4};
constexpr double kMinSpan = 0.4;          // seconds; a shorter window gives no speed yet
constexpr double kMinSpeedForEta = 1024;  // bytes per second

}  // namespace

double SpeedWindow::add(Clock::time_point now, std::uint64_t downloaded) {
    samples_.push_back({now, downloaded});
    while (samples_.size() > 2 && now - samples_.front().time > kWindow) samples_.pop_front();
    const Sample& oldest = samples_.front();
    const double span = oldest.time > now ? 0.0 : std::chrono::duration<double>(now - oldest.time).count();
    if (span <= kMinSpan) return 0;
    // The counter only grows within a job; a smaller value is read as no progress rather than a wrap-around.
    const std::uint64_t gained = downloaded > oldest.downloaded ? downloaded - oldest.downloaded : 0;
    return static_cast<double>(gained) / span;
}

std::string progress_event_to_json(const ProgressEvent& event) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["channel"] = event.channel;
    json["kind"] = event.kind;
    json["phase"] = event.phase;
    json["workDone"] = event.workDone;
    json["workTotal"] = event.workTotal;
    json["downloaded"] = event.downloaded;
    json["downloadTotal"] = event.downloadTotal;
    json["filesChecked"] = event.filesChecked;
    json["filesTotal"] = event.filesTotal;
    json["speed"] = event.speed;
    json["eta"] = event.eta ? nlohmann::ordered_json(*event.eta) : nlohmann::ordered_json(nullptr);
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ProgressEvent read_progress(const hy::core::JobProgress& progress, SpeedWindow& window, Clock::time_point now,
                            const std::string& channel, const std::string& kind) {
    ProgressEvent event;
    event.channel = channel;
    event.kind = kind;
    event.downloaded = progress.downloaded.load();
    event.speed = window.add(now, event.downloaded);
    event.downloadTotal = std::max(progress.downloadTotal.load(), event.downloaded);
    if (event.speed > kMinSpeedForEta)
        event.eta = static_cast<double>(event.downloadTotal - event.downloaded) / event.speed;
    event.phase = hy::core::job_phase_name(progress.phase.load());
    event.workDone = progress.workDone.load();
    event.workTotal = progress.workTotal.load();
    event.filesChecked = progress.filesChecked.load();
    event.filesTotal = progress.filesTotal.load();
    return event;
}

ProgressReporter::ProgressReporter(std::string channel, std::string kind,
                                   std::shared_ptr<const hy::core::JobProgress> progress, Emit emit, Clock& clock)
    : channel_(std::move(channel)),
      kind_(std::move(kind)),
      progress_(std::move(progress)),
      emit_(std::move(emit)),
      clock_(clock) {}

// The job worker waits for the reporter to end before it sends "job-done", so a stop must not wait out the rest
// of a period: the pause is a wait that the stop ends at once.
void ProgressReporter::run() {
    SpeedWindow window;
    const std::stop_token stopping = stop_.get_token();
    while (!stopping.stop_requested()) {
        emit_(progress_event_to_json(read_progress(*progress_, window, clock_.now(), channel_, kind_)));
        if (!started_.exchange(true)) started_.notify_all();
        clock_.wait_for(kPeriod, stopping);
    }
    if (!started_.exchange(true)) started_.notify_all();
}

}  // namespace hy::app
