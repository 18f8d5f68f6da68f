// The application state's construction and its read accessors.
#include "base/app_state.hpp"

namespace hy::app {

// The job progress and the rate limiter are made new here; the limiter's rate is the initial
// settings' limitMbps, converted by mbps_to_bytes_per_second.
AppState::AppState(Init init)
    : server(std::move(init.server)),
      settingsPath(std::move(init.settingsPath)),
      selftest(std::move(init.selftest)),
      progress(std::make_shared<hy::core::JobProgress>()),
      limiter(std::make_shared<hy::client::RateLimiter>(hy::client::mbps_to_bytes_per_second(init.settings.limitMbps))),
      settings(std::move(init.settings)),
      api(std::move(init.api)),
      logger_(std::move(init.logger)) {}

hy::client::ApiClient api_client_snapshot(AppState& state) { return state.api.get(); }

Settings settings_snapshot(AppState& state) { return state.settings.get(); }

// The job and game slots are read one after the other, each under its own lock, since no two slot
// locks may be held together; the answer can be out of date as soon as it returns.
bool is_busy(AppState& state) {
    if (state.job.with([](const std::optional<Job>& job) { return job.has_value(); })) return true;
    return state.game.with([](const std::optional<std::string>& game) { return game.has_value(); });
}

std::optional<JobInfo> job_info(AppState& state) {
    return state.job.with([](const std::optional<Job>& job) -> std::optional<JobInfo> {
        if (!job) return std::nullopt;
        return JobInfo{job->channel, job->kind};
    });
}

}  // namespace hy::app
