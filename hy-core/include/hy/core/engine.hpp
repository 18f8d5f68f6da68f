// The install engine's entries: `run_install` brings one install folder to the build a manifest describes
// (first install, update from any build, resume, full verification); `uninstall_build` removes an installed
// build; `remove_empty_dirs_upward` is the folder clean-up both share.
//
// Threads: `run_install` runs on the caller's (job) thread and starts its own transfer workers; it returns when
// all of them have ended. The source is called from every worker at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "hy/core/fileio.hpp"
#include "hy/core/job.hpp"
#include "hy/core/manifest.hpp"

namespace hy::core {

std::expected<JobReport, InstallError> run_install(const fs::path& folder, const Manifest& manifest,
                                                   ChunkSource& source, const InstallOptions& options,
                                                   JobProgress& progress, FileSystem& files);

// What an uninstall could not do: the system's failure (its `text` is what the player reads), the operation
// ("move" the installed manifest aside, "delete" a file, "remove" a folder with all it holds) and the path it was
// done on.
struct UninstallError : IoFailure {
    std::string operation;
    fs::path path;
};

// The number of game files deleted, or the first failure (worded by the caller).
std::expected<std::uint64_t, UninstallError> uninstall_build(const fs::path& folder, bool removeSaves,
                                                             FileSystem& files);

// Removes empty folders from `start` upward, never `root` itself and never outside it. Reports nothing.
void remove_empty_dirs_upward(const fs::path& root, const fs::path& start, FileSystem& files);

// The partial file of a target: its name followed by ".vtpart", in the same folder.
fs::path part_path(const fs::path& target);

}  // namespace hy::core
