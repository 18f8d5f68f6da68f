// Finishing an install: once every piece sits at its place, partial files move over their targets, the new
// install record is built from what the disk reported as each file was complete, files that left the build are
// removed, everything is put on the disk, and the records are written last (state.json, then manifest.json), so
// that until then manifest.json still describes the previous build and an interrupted job sorts itself out on the
// next run: a file moved into place but not yet on the disk is not vouched for by any record, and is checked in
// place next time.
//
// Threads: the job thread; renames and flushing file by file run on a few helper threads.

#include "engine_internal.hpp"
#include "hy/core/validate.hpp"

namespace hy::core::engine {

namespace {

std::unexpected<InstallError> fail(std::string_view operation, const fs::path& path, const IoFailure& failure) {
    return std::unexpected(io_error(operation, path, failure));
}

// Files that had no piece to write (empty ones) were never completed by a worker. A failure in completing a file
// is reported for the first such file in manifest order, whichever worker met it.
std::expected<void, InstallError> complete_writers(const Manifest& manifest, Plan& plan, TransferResult& result,
                                                   FileSystem& files) {
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        if (plan.writers.planned(i) && !result.completed[i]) complete_writer(manifest, plan, result, i, files);
    }
    plan.writers.close_all();
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        if (result.completeFailures[i]) return fail("save", plan.targets[i], *result.completeFailures[i]);
    }
    return {};
}

// Renames the partial files over their targets and records each file as it stood complete (complete_writer). The
// renames run together (thousands of them one after the other are most of a small-file install's finishing),
// each thread taking whole folders, since renames in one folder wait for each other; the record is built
// meanwhile, written out as the text of state.json at once. The results are still taken in manifest order,
// stopping at the first failure. Files renamed past a failed one are found in place by the next job, like any file
// a stopped job had moved.
std::expected<std::string, InstallError> move_into_place(const Manifest& manifest, Plan& plan,
                                                         const TransferResult& result, JobReport& report,
                                                         unsigned threads, FileSystem& files) {
    const std::size_t count = manifest.files.size();
    std::string stateRecord;
    SideTask builder([&] {
        std::size_t textBytes = 0;
        for (std::size_t i = 0; i < count; ++i)
            textBytes += plan.lowerPaths[i].size() + manifest.files[i].sha256.size();
        InstallStateText state(manifest.id, count, textBytes);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& key = plan.lowerPaths[i];
            if (plan.statuses[i] == FileStatus::Unchanged) {
                const FileState& kept = plan.record.files.at(key);
                state.add(key, kept.size, kept.mtime, kept.sha256);
            } else if (const IoResult<Metadata>& meta = result.finalMetadata[i]) {
                state.add(key, meta->size, meta->mtime_ns, manifest.files[i].sha256);
            }
        }
        stateRecord = std::move(state).finish();
    });

    // Runs of files in one folder, as [first, last) positions in `renamed`.
    std::vector<std::size_t> renamed;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = 0; i < count; ++i) {
        if (plan.statuses[i] != FileStatus::New && plan.statuses[i] != FileStatus::Resume) continue;
        if (runs.empty() || folder_text(plan.targets[i]) != folder_text(plan.targets[renamed.back()])) {
            runs.emplace_back(renamed.size(), renamed.size());
        }
        renamed.push_back(i);
        ++runs.back().second;
    }
    std::vector<std::optional<IoFailure>> renameFailures(count);
    parallel_for(runs.size(), threads, [&](std::size_t r) {
        for (std::size_t k = runs[r].first; k < runs[r].second; ++k) {
            const fs::path& target = plan.targets[renamed[k]];
            if (auto moved = files.rename_over(part_path(target), target); !moved) {
                renameFailures[renamed[k]] = moved.error();
            }
        }
    });
    builder.wait();

    for (std::size_t i = 0; i < count; ++i) {
        const FileStatus status = plan.statuses[i];
        if (status == FileStatus::Unchanged) {
            ++report.filesSkipped;
            continue;
        }
        if (renameFailures[i]) return fail("replace", plan.targets[i], *renameFailures[i]);
        if (status == FileStatus::New || status == FileStatus::Resume) ++report.filesWritten;
        if (!result.finalMetadata[i]) return fail("read", plan.targets[i], result.finalMetadata[i].error());
    }
    return stateRecord;
}

// Files of the previous build that this build no longer lists.
void delete_departed(const fs::path& folder, const Plan& plan, JobReport& report, FileSystem& files) {
    for (const std::size_t j : plan.departed) {
        if (delete_departed_file(folder, plan.previous->files[j], files)) ++report.filesDeleted;
    }
}

// state.json first: manifest.json is what says that the build is installed, so it must never stand beside a
// state.json of another build, or none, as a kill between the two writes would leave it: the channel would read
// as ready with records that vouch for none of its files. A state.json ahead of its manifest vouches only for
// files that are on the disk as it says, whatever build the manifest names, which is all a job asks of it.
std::expected<void, InstallError> save_records(const fs::path& folder, std::string_view manifestRecord,
                                               std::string_view stateRecord, FileSystem& files) {
    const fs::path records = records_folder(folder);
    if (auto saved = write_atomic(records / kStateFile, stateRecord, files); !saved) {
        return fail("save", records, saved.error());
    }
    if (auto saved = write_atomic(records / kManifestFile, manifestRecord, files); !saved) {
        return fail("save", records, saved.error());
    }
    // The list an uninstall that stopped half-way set aside: the build it lists is gone or installed again now.
    if (const fs::path removal = records / kRemovalFile; files.metadata(removal)) (void)files.remove_file(removal);
    return {};
}

// A path as an absolute list of components, without "." and ".." steps and without an empty last one, so that
// "." and "Old/Deep" compare as the folder and one inside it.
fs::path comparable(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path normal = absolute.lexically_normal();
    return normal.has_filename() || !normal.has_parent_path() ? normal : normal.parent_path();
}

bool lies_inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return p != path.end();
}

}  // namespace

bool delete_departed_file(const fs::path& folder, const FileEntry& old, FileSystem& files) {
    if (!is_allowed_path(old.path)) return false;
    const fs::path target = install_path(folder, old.path);
    if (const fs::path part = part_path(target); files.metadata(part)) (void)files.remove_file(part);
    const bool deleted = files.metadata(target) && files.remove_file(target);
    remove_empty_dirs_upward(folder, target.parent_path(), files);
    return deleted;
}

std::expected<JobReport, InstallError> finish(const fs::path& folder, const Manifest& manifest,
                                              std::string_view manifestRecord, Plan& plan, TransferResult& result,
                                              FileSystemFlush* flush, const InstallOptions& options,
                                              JobProgress& progress, FileSystem& files) {
    progress.set_phase(JobPhase::Finalizing);
    if (auto completed = complete_writers(manifest, plan, result, files); !completed) {
        return std::unexpected(completed.error());
    }

    JobReport report;
    report.downloadedBytes = result.downloadedBytes;
    report.downloadedChunks = result.downloadedChunks;
    report.reusedBytes = result.reusedBytes;
    report.verifiedBytes = result.verifiedBytes;
    // A file of the previous build inside a folder that must become a file would make every rename onto it fail.
    report.filesDeleted = plan.departedDeleted;
    for (const std::size_t j : plan.departedBlockingRenames) {
        if (delete_departed_file(folder, plan.previous->files[j], files)) ++report.filesDeleted;
    }
    auto stateRecord =
        move_into_place(manifest, plan, result, report, std::max(options.workers, kPlanningThreads), files);
    if (!stateRecord) return std::unexpected(stateRecord.error());
    delete_departed(folder, plan, report, files);
    // After the renames, so that one flush covers the files' bytes and the names they now have.
    if (auto durable = make_durable(plan, result, flush, options, files); !durable) {
        return std::unexpected(durable.error());
    }
    if (auto saved = save_records(folder, manifestRecord, *stateRecord, files); !saved) {
        return std::unexpected(saved.error());
    }
    progress.set_phase(JobPhase::Done);
    return report;
}

}  // namespace hy::core::engine

namespace hy::core {

void remove_empty_dirs_upward(const fs::path& root, const fs::path& start, FileSystem& files) {
    if (start.empty()) return;
    const fs::path top = engine::comparable(root);
    fs::path current = engine::comparable(start);
    while (current != top && engine::lies_inside(current, top)) {
        if (!files.remove_empty_directory(current)) return;
        fs::path parent = current.parent_path();
        if (parent.empty() || parent == current) return;
        current = std::move(parent);
    }
}

}  // namespace hy::core
