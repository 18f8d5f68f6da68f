// The job runner: installing, updating, resuming and verifying a channel, one job at a time in the whole program.
// `start_job` fills the job slot and leaves the job worker to start once its answer is on its way; `stop_job` sets
// the running job's cancel flag.
//
// Threads: `start_job` runs on the ordered worker (it reads the process table), `stop_job` on the main-loop thread.
// The job worker is the application handle's thread: it ends with the job, and the handle stopping cancels the job
// as `stop_job` does.
#pragma once

#include <string>

#include "answer.hpp"
#include "app.hpp"

namespace hy::app {

Outcome start_job(App& app, const std::string& channel, const std::string& kind);
Answer stop_job(App& app);

}  // namespace hy::app
