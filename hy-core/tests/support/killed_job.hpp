// Jobs killed with SIGKILL at a chosen moment, for the engine's crash tests. The job runs in a process of its own
// (the helper program `core_crash_child`), through a file system and a piece source that, at the chosen moment,
// tell the test through a pipe and then wait to be killed: during the transfer, half-way through the renames,
// during the file system's flush, or between manifest.json and state.json. The builds are made the same way on
// both sides, so the test can check the folder the killed job left behind.
//
// Threads: `kill_job_at` on the test's thread; `run_job_until` on the helper's main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "build_maker.hpp"
#include "folder.hpp"

namespace hy::test {

enum class Moment { Transfer, Rename, Flush, Records };

std::string_view moment_name(Moment moment);
std::optional<Moment> moment_named(std::string_view name);

// "v1": a first build; "v2": its update (a file changed in place, one grown, one dropped, one new, some kept).
Build crash_build(std::string_view id);

// In the helper: runs the job for build `id` into `folder` with 4 workers; at `moment` writes one byte to `fd`
// and waits there. Gives the exit code for a job that ended without reaching the moment (1).
int run_job_until(const fs::path& folder, std::string_view id, Moment moment, int fd);

// In the test: runs the helper and kills it once it has reached the moment. Gives an empty text when it was
// killed there, else what happened instead.
std::string kill_job_at(const fs::path& helper, const fs::path& folder, std::string_view id, Moment moment);

}  // namespace hy::test
