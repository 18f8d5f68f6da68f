// Jobs killed with SIGKILL at a chosen point, for the engine's crash tests. The job runs in a process of its own
// (the helper program `core_crash_child`), through a file system and a piece source that, at the chosen point,
// tell the test through a pipe and then wait to be killed: during the transfer, or before the n-th change that
// finishing makes to the disk (a rename, a deletion, a record's temporary created, written, flushed or renamed, a
// folder flushed; the flush of the whole file system lets the kill land while it runs). Counting the changes
// from 0 until the job runs to its end without meeting its point kills it once at every step of finishing. The
// builds are made the same way on both sides, so the test can check the folder the killed job left behind.
//
// Threads: `kill_job_at` on the test's thread; `run_job_until` on the helper's main thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "build_maker.hpp"
#include "folder.hpp"

namespace hy::test {

enum class Moment { Transfer, Finishing };

struct KillPoint {
    Moment moment = Moment::Transfer;
    unsigned step = 0;  // in finishing: before its step-th change to the disk, counted from 0
};

std::string kill_point_name(KillPoint point);
std::optional<KillPoint> kill_point_named(std::string_view name);

// "v1": a first build; "v2": its update (a file changed in place, one grown, one dropped, one new, some kept).
Build crash_build(std::string_view id);

// In the helper: runs the job for build `id` into `folder` with 4 workers; at `point` writes one byte to `fd`
// and waits there. A job that ends without meeting its point exits with 0 when it succeeded, else 1.
int run_job_until(const fs::path& folder, std::string_view id, KillPoint point, int fd);

enum class KillOutcome {
    Killed,    // at its point
    Finished,  // the job succeeded without meeting its point
};

// In the test: runs the helper and kills it once it has reached its point. Anything else (a job that failed, a
// helper that did not start) is the error's text.
std::expected<KillOutcome, std::string> kill_job_at(const fs::path& helper, const fs::path& folder, std::string_view id,
                                                    KillPoint point);

}  // namespace hy::test
