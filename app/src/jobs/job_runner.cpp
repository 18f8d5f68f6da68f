/*
 * Runs one job for a channel through to the "job-done" event. perform_job loads the channel's
 * manifest, creates the install folder, starts a reporter thread that emits "job" progress events,
 * and runs the install engine; it then stops the reporter and folds the outcome into a JobDone.
 * finish_job empties the job slot and sends that JobDone to the page as the JSON built by
 * job_done_to_json.
 */
#include "jobs/job_runner.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/answer.hpp"
#include "base/threads.hpp"
#include "hy/client/chunk_source.hpp"
#include "hy/client/endpoints.hpp"
#include "hy/core/engine.hpp"
#include "jobs/progress_reporter.hpp"
#include "library/channels.hpp"

namespace hy::app {
namespace {

// Fields follow JobDone's order: ok is false, neither flag is set, and there is no report and no
// build; callers set the flags they know afterwards.
JobDone failed(const JobOrder& order, std::string message) {
    return {order.channel, order.kind, false, std::move(message), false, false, std::nullopt, std::nullopt};
}

// A job the engine ended early, or that was stopped before the engine began: logged and told with its sentence.
JobDone ended_early(const JobOrder& order, Logger& log, const hy::core::InstallError& error) {
    const std::string text = hy::core::install_error_message(error);
    log.log_line(log_text(order.kind) + " " + order.channel + " stopped: " + log_text(text));
    JobDone done = failed(order, text);
    // These two flags are the only ones taken from the error kind; any other engine error leaves
    // both false.
    done.signedOut = error.is<hy::core::InstallError::SignInExpired>();
    done.cancelled = error.is<hy::core::InstallError::Stopped>();
    return done;
}

// Everything up to "job-done": the outcome of the job.
JobDone perform_job(App& app, const JobOrder& order) {
    AppState& state = app.state();
    // The job works with these copies to its end: a sign-in, library or worker count saved meanwhile does not
    // reach it; the bandwidth limiter is shared, so a new limit does.
    const hy::client::ApiClient api = api_client_snapshot(state);
    const Settings settings = settings_snapshot(state);
    const fs::path folder = channel_install_dir(settings, order.channel);
    Logger& log = state.logger();

    auto manifest = hy::client::get_manifest(api, order.channel, order.cancel);
    // When the fetch failed after a stop request, the job counts as stopped rather than as a load
    // failure, whatever the fetch's own error was.
    if (!manifest && order.cancel && order.cancel->stop_requested())
        return ended_early(order, log, {hy::core::InstallError::Stopped{}});
    if (!manifest) {
        log.log_line("Could not load the " + order.channel + " build list: " + log_text(manifest.error().message));
        JobDone done = failed(order, manifest.error().message);
        done.signedOut = manifest.error().status == 401;
        return done;
    }
    if (auto made = app.files().create_directories(folder); !made)
        return failed(order, "Could not create " + folder.string() + ": " + made.error().text);

    log.log_line(log_text(order.kind) + " " + order.channel + " build " + log_text(manifest->id) + " into " +
                 log_text(folder.string()));
    hy::client::HttpChunkSource source =
        hy::client::chunk_source_new(api.http(), api.baseUrl(), api.token().value_or(""), state.limiter, order.cancel);
    // The counters are reset before the reporter starts, so its events never carry an earlier
    // job's counts.
    state.progress->reset();

    ProgressReporter reporter(order.channel, order.kind, state.progress,
                              [&shell = app.shell()](std::string payload) { shell.emit("job", std::move(payload)); });
    std::thread reporting = start_thread("the progress reporter", [&reporter] { reporter.run(); });
    reporter.wait_first_event();
    const auto started = std::chrono::steady_clock::now();

    hy::core::InstallOptions options;
    options.cancel = order.cancel;
    options.workers = settings.workers;
    options.verifyAll = order.verify;
    auto report = hy::core::run_install(folder, *manifest, source, options, *state.progress, app.files());

    // The reporter is stopped and joined whether the install succeeded or failed, before any
    // return, because its thread holds a reference to `reporter` on this frame.
    reporter.stop();
    reporting.join();

    if (!report) return ended_early(order, log, report.error());

    (void)hy::client::report_installed(api, order.channel, manifest->id);  // the install stands either way
    // The clock starts only after the reporter's first event, so the logged seconds leave out the
    // manifest fetch and the folder creation.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    log.log_line(log_text(order.kind) + " " + order.channel + " finished in " + whole_seconds(seconds) +
                 " s: downloaded " + std::to_string(report->downloadedBytes) + " bytes in " +
                 std::to_string(report->downloadedChunks) + " pieces, reused " + std::to_string(report->reusedBytes) +
                 ", checked " + std::to_string(report->verifiedBytes) + ", wrote " +
                 std::to_string(report->filesWritten) + " files, removed " + std::to_string(report->filesDeleted));
    return {order.channel, order.kind, true, "", false, false, *report, manifest->id};
}

nlohmann::ordered_json report_to_ordered(const hy::core::JobReport& report) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // Keys and their order come from kJobReportCounters, each value read through a member pointer,
    // so the report's JSON follows that table.
    for (const auto& [key, member] : hy::core::kJobReportCounters) object[std::string(key)] = report.*member;
    return object;
}

}  // namespace

// An ordered_json keeps insertion order, so the text always lists channel first and build last;
// report and build are null when absent.
std::string job_done_to_json(const JobDone& done) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["channel"] = done.channel;
    json["kind"] = done.kind;
    json["ok"] = done.ok;
    json["message"] = done.message;
    json["signedOut"] = done.signedOut;
    json["cancelled"] = done.cancelled;
    json["report"] = done.report ? report_to_ordered(*done.report) : nlohmann::ordered_json(nullptr);
    json["build"] = done.build ? nlohmann::ordered_json(*done.build) : nlohmann::ordered_json(nullptr);
    return compact_json(json);
}

void run_job(App& app, JobOrder order) { finish_job(app, perform_job(app, order)); }

void finish_job(App& app, const JobDone& done) {
    // The slot is emptied before the event goes out, so a new job ordered in answer to "job-done"
    // finds the slot free.
    app.state().job.set(std::nullopt);
    app.shell().emit("job-done", job_done_to_json(done));
}

std::string whole_seconds(double seconds) {
    char text[32];
    // %.0f rounds rather than cuts: 59.6 s is written as 60.
    std::snprintf(text, sizeof text, "%.0f", seconds);
    return text;
}

}  // namespace hy::app
