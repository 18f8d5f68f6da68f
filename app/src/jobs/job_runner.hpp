// The job worker: one install, update, resume or verification of a channel, from the build list to "job-done".
// It fetches the channel's manifest, creates the install folder, runs the install engine through the launcher
// server's piece source with the progress reporter beside it, reports a finished install to the server, logs the
// outcome, and ends with `finish_job`, which empties the job slot before "job-done" goes out.
//
// Threads: `run_job` is the body of the job worker's thread, which `start_job` starts on the application handle's
// thread owner; it starts the progress reporter's thread and joins it before the outcome is made. `finish_job` may
// be called from any thread.
#pragma once

#include <optional>
#include <string>

#include "base/app.hpp"
#include "hy/core/job.hpp"

namespace hy::app {

// The payload of "job-done".
struct JobDone {
    std::string channel;
    std::string kind;
    bool ok = false;
    std::string message;  // "" on success
    bool signedOut = false;
    bool cancelled = false;
    std::optional<hy::core::JobReport> report;  // on success only
    std::optional<std::string> build;           // the build now installed, on success only
};

// Compact JSON, keys in the order of the fields above.
std::string job_done_to_json(const JobDone& done);

// What `start_job` hands to the worker.
struct JobOrder {
    std::string channel;
    std::string kind;
    hy::core::CancelFlag cancel;  // the one in the job slot
    bool verify = false;
};

void run_job(App& app, JobOrder order);
void finish_job(App& app, const JobDone& done);

// Seconds to the nearest whole one, as the log shows a job's duration ("0" for 0.4, "3" for 2.6).
std::string whole_seconds(double seconds);

}  // namespace hy::app
