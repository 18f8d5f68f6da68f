// Shorthands for the engine's whole-folder scenarios: run a job against a folder (on the real file system unless
// the test gives another) and read back its records.
//
// Threads: the test's thread.
#pragma once

#include <optional>

#include "build_maker.hpp"
#include "folder.hpp"
#include "hy/core/engine.hpp"
#include "hy/core/posix_file_system.hpp"
#include "hy/core/records.hpp"
#include "memory_source.hpp"

namespace hy::test {

struct JobOptions {
    unsigned workers = 4;
    bool verifyAll = false;
    core::CancelFlag cancel = core::make_cancel_flag();
};

inline std::expected<core::JobReport, core::InstallError> install(const fs::path& folder, const Build& build,
                                                                  core::ChunkSource& source,
                                                                  core::JobProgress& progress,
                                                                  const JobOptions& job = {},
                                                                  core::FileSystem& files = core::posix_file_system()) {
    core::InstallOptions options;
    options.cancel = job.cancel;
    options.workers = job.workers;
    options.verifyAll = job.verifyAll;
    return core::run_install(folder, build.manifest, source, options, progress, files);
}

// A job with a fresh progress record and a source serving `build`.
inline std::expected<core::JobReport, core::InstallError> install(const fs::path& folder, const Build& build,
                                                                  const JobOptions& job = {}) {
    MemorySource source(build);
    core::JobProgress progress;
    return install(folder, build, source, progress, job);
}

inline std::optional<core::InstallState> read_state(const fs::path& folder) {
    const fs::path path = folder / core::kRecordsFolder / core::kStateFile;
    if (!fs::exists(path)) return std::nullopt;
    auto state = core::install_state_from_json(read_file(path));
    if (!state) return std::nullopt;
    return *state;
}

// The sizes of every file of the build added up.
std::uint64_t plain_bytes(const core::Manifest& manifest);

}  // namespace hy::test
