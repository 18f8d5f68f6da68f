// `start_job` and `stop_job`: the job slot's check-then-fill and the cancel request.
#include "jobs/jobs.hpp"

#include "jobs/job_runner.hpp"
#include "library/channels.hpp"
#include "library/folder_users.hpp"

namespace hy::app {

namespace {

constexpr std::string_view kCloseGameText = "Close Halcyra before updating it.";

}  // namespace

Outcome start_job(App& app, const std::string& channel, const std::string& kind) {
    if (!is_channel(channel)) return reject("That channel does not exist.");
    AppState& state = app.state();
    // A game the game slot does not know of (one that outlived an earlier launcher) counts as running too, and any
    // other program that holds the folder is named.
    const auto users = folder_users(app, channel_install_dir(settings_snapshot(state), channel));
    if (auto held = folder_in_use_text(users, channel, kCloseGameText)) return reject(std::move(*held));
    JobOrder order{channel, kind, hy::core::make_cancel_flag(), kind == "verify"};
    {
        // The checks and the fill form one step against an uninstall running in the waiting pool.
        std::lock_guard activity(state.activity);
        if (state.game.get() == channel) return reject(std::string(kCloseGameText));
        if (state.removing.get() == channel) return reject("Wait for the removal to finish first.");
        const bool filled = state.job.with([&](std::optional<Job>& job) {
            if (job) return false;
            job = Job{channel, kind, order.cancel};
            return true;
        });
        if (!filled) return reject("A download is already running.");
    }
    return {null_answer(), [&app, order = std::move(order)]() mutable {
                app.threads().start("the job worker", [&app, order = std::move(order)](std::stop_token stop) mutable {
                    // The launcher stopping ends the job as a stop from the page would.
                    std::stop_callback cancel(stop, [flag = order.cancel] { flag->request_stop(); });
                    run_job(app, std::move(order));
                });
            }};
}

Answer stop_job(App& app) {
    app.state().job.with([](std::optional<Job>& job) {
        if (job) job->cancel->request_stop();
    });
    return null_answer();
}

}  // namespace hy::app
