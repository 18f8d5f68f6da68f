// Putting an install's files on the disk before the install record vouches for them. The writers never flush
// what they write: one flush of each file system that the files lie on, after every rename, covers their bytes
// and their names at once, where flushing thousands of files one by one costs a journal commit each. Only a
// platform without such a flush, or a flush that failed, goes file by file: the files, then the folders that
// hold the renames; after a failed flush that is what names the file that failed. A file the job only checked
// needs the flush too unless the previous record vouches for it: a killed job may have left its bytes unwritten.
// So a verify of a complete install flushes nothing.
//
// Threads: the job thread; flushing file by file runs on a few helper threads.
#include <algorithm>
#include <unordered_set>

#include "engine_internal.hpp"

namespace hy::core::engine {

namespace {

std::unexpected<InstallError> fail(std::string_view operation, const fs::path& path, const IoFailure& failure) {
    return std::unexpected(io_error(operation, path, failure));
}

// Files that must be on the disk before the record vouches for them, in manifest order.
std::vector<std::size_t> files_to_flush(const Plan& plan, const TransferResult& result) {
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < plan.statuses.size(); ++i) {
        if (plan.statuses[i] != FileStatus::Unchanged && needs_flush(plan, result, i)) pending.push_back(i);
    }
    return pending;
}

// The folders that hold the given files, each once, in the order first met. A folder holds many files: its path
// is made once.
template <class Keep>
std::vector<fs::path> folders_of(const Plan& plan, Keep keep) {
    std::vector<fs::path> folders;
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < plan.statuses.size(); ++i) {
        if (!keep(plan.statuses[i])) continue;
        if (seen.insert(folder_text(plan.targets[i])).second) folders.push_back(plan.targets[i].parent_path());
    }
    return folders;
}

// A flush waits on the disk, not the processor; more of them in flight let the journal commit them together.
unsigned flushing_threads(unsigned workers) { return std::clamp(2 * std::max(workers, 1u), 4u, 32u); }

std::expected<void, InstallError> flush_one_by_one(const Plan& plan, const std::vector<std::size_t>& changed,
                                                   unsigned threads, FileSystem& files) {
    std::vector<std::optional<IoFailure>> failures(plan.statuses.size());
    parallel_for(changed.size(), threads, [&](std::size_t k) {
        const std::size_t i = changed[k];
        // Read-only is enough to flush, and a running program's file cannot be opened for writing.
        auto file = files.open_read(plan.targets[i]);
        auto flushed = file ? (*file)->flush() : IoResult<>(std::unexpected(file.error()));
        if (!flushed) failures[i] = flushed.error();
    });
    for (const std::size_t i : changed) {
        if (failures[i]) return fail("save", plan.targets[i], *failures[i]);
    }

    // A rename reaches the disk with the folder that holds its new name.
    const std::vector<fs::path> folders =
        folders_of(plan, [](FileStatus s) { return s == FileStatus::New || s == FileStatus::Resume; });
    std::vector<std::optional<IoFailure>> folderFailures(folders.size());
    parallel_for(folders.size(), threads, [&](std::size_t k) {
        if (auto synced = files.sync_directory(folders[k]); !synced) folderFailures[k] = synced.error();
    });
    for (std::size_t k = 0; k < folders.size(); ++k) {
        if (folderFailures[k]) return fail("save", folders[k], *folderFailures[k]);
    }
    return {};
}

}  // namespace

bool needs_flush(const Plan& plan, const TransferResult& result, std::size_t index) {
    if (plan.statuses[index] != FileStatus::Present) return true;
    return result.written[index].load() || !plan.vouched[index];
}

std::unique_ptr<FileSystemFlush> prepare_flush(const Plan& plan, FileSystem& files) {
    std::vector<fs::path> folders = folders_of(plan, [](FileStatus s) { return s != FileStatus::Unchanged; });
    folders.insert(folders.begin(), plan.folder);
    auto flush = files.file_system_flush(folders);
    return flush ? std::move(*flush) : nullptr;
}

std::expected<void, InstallError> make_durable(const Plan& plan, const TransferResult& result, FileSystemFlush* flush,
                                               const InstallOptions& options, FileSystem& files) {
    const std::vector<std::size_t> changed = files_to_flush(plan, result);
    if (changed.empty()) return {};  // e.g. a verify that found what the previous record vouched for
    const unsigned threads = flushing_threads(options.workers);
    if (!flush) return flush_one_by_one(plan, changed, threads, files);
    const auto flushed = flush->flush();
    if (flushed) return {};
    if (auto named = flush_one_by_one(plan, changed, threads, files); !named) return named;
    // Every file of ours flushed on its own, yet the file system reported a failure: nothing can vouch for them.
    return fail("save", plan.folder, flushed.error());
}

}  // namespace hy::core::engine
