// `hy-bench install`: one real install job (the engine through the launcher's piece source) measured from the
// outside. Its options and its JSON line are what outside checks rely on; keep both stable.
//
// Threads: runs on the main thread; the engine starts its own workers.
#pragma once

#include <string>
#include <vector>

namespace hybench {

// The process exit code: 0 when the job succeeded, 1 when it failed (the line is printed either way when the job
// ran), 2 for bad usage.
int run_install_command(const std::vector<std::string>& words);

}  // namespace hybench
