// `run_install`: the one entry that brings a folder to a build, in three stages (planning, transfer, finishing).
// The first failure ends the job; every handle it opened is closed on the way out, and nothing it created on the
// disk is removed, because partial files and corrected targets are what makes the next job cheap.
//
// Threads: the caller's job thread; the transfer stage starts and joins its own workers.
#include <algorithm>

#include "engine_internal.hpp"
#include "hy/core/util/ascii.hpp"

namespace hy::core {

fs::path part_path(const fs::path& target) {
    fs::path part = target;
    part += kPartSuffix;
    return part;
}

namespace engine {

bool is_exe(const Manifest& manifest, std::string_view path) { return equal_ignoring_ascii_case(path, manifest.exe); }

}  // namespace engine

std::expected<JobReport, InstallError> run_install(const fs::path& folder, const Manifest& manifest,
                                                   ChunkSource& source, const InstallOptions& options,
                                                   JobProgress& progress, FileSystem& files) {
    auto plan = engine::make_plan(folder, manifest, options, progress, files);
    if (!plan) return std::unexpected(std::move(plan.error()));
    const unsigned openers = std::max(options.workers, engine::kPlanningThreads);
    if (auto opened = engine::open_writers(manifest, *plan, openers, files); !opened) {
        return std::unexpected(opened.error());
    }

    // Made before the first piece is written, so that the flush at the end hears of every write-back failure.
    const auto flush = engine::prepare_flush(*plan, files);

    progress.set_phase(JobPhase::Transferring);
    auto result =
        engine::transfer(manifest, *plan, source, options, progress, files, engine::open_file_budget().sources);
    if (!result) return std::unexpected(std::move(result.error()));
    return engine::finish(folder, manifest, plan->manifestRecord, *plan, *result, flush.get(), options, progress,
                          files);
}

}  // namespace hy::core
