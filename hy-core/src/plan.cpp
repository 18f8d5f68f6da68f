// Install planning: the job's view of the folder before any piece moves. Each file gets its status from its
// metadata and the install record alone (no piece data is read here), every place on the disk that may hold a
// wanted piece is collected, the piece tasks and progress totals are planned, the free space is checked and one
// writer per file is opened.
//
// Threads: the job thread only.
#include <algorithm>
#include <unordered_set>

#include "engine_internal.hpp"
#include "hy/core/validate.hpp"

namespace hy::core::engine {

namespace {

constexpr std::uint64_t kSpaceMargin = 64ull * 1024 * 1024;

std::unexpected<InstallError> fail(std::string_view operation, const fs::path& path, const IoFailure& failure) {
    return std::unexpected(io_error(operation, path, failure));
}

bool is_regular(const IoResult<Metadata>& meta) { return meta && meta->type == Metadata::Type::File; }

FileStatus decide_status(const FileEntry& file, const std::string& lower, const fs::path& target,
                         const IoResult<Metadata>& meta, const InstallState& record, bool verifyAll, FileSystem& files,
                         std::uint8_t& strayPart, std::uint8_t& vouched) {
    const bool present = is_regular(meta);
    if (present) {
        const auto entry = record.files.find(lower);
        vouched = entry != record.files.end() && entry->second.sha256 == file.sha256 &&
                  entry->second.size == file.size && meta->size == file.size && entry->second.mtime == meta->mtime_ns;
        if (vouched && !verifyAll) return FileStatus::Unchanged;
    }
    if (present && meta->size == file.size) return FileStatus::Present;
    const auto part = files.metadata(part_path(target));
    if (part && part->type != Metadata::Type::File) {
        strayPart = 1;
        return FileStatus::New;
    }
    return part && part->size == file.size ? FileStatus::Resume : FileStatus::New;
}

// The files of the previous build that left it, and those among them that stand where this build needs a folder
// or a file. Paths compare lower-cased, as everywhere in the engine.
void find_departed(Plan& plan) {
    if (!plan.previous) return;
    const std::unordered_set<std::string> currentPaths(plan.lowerPaths.begin(), plan.lowerPaths.end());
    const auto& oldFiles = plan.previous->files;
    for (std::size_t j = 0; j < oldFiles.size(); ++j) {
        if (!currentPaths.contains(lowercase_ascii(oldFiles[j].path))) plan.departed.push_back(j);
    }
    if (plan.departed.empty()) return;

    std::unordered_set<std::string> folders;
    for (const std::string& path : currentPaths) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            folders.insert(path.substr(0, slash));
    }
    for (const std::size_t j : plan.departed) {
        const std::string lower = lowercase_ascii(oldFiles[j].path);
        if (folders.contains(lower)) {
            plan.departedBlockingFolders.push_back(j);
            continue;
        }
        for (std::size_t slash = lower.find('/'); slash != std::string::npos; slash = lower.find('/', slash + 1)) {
            if (currentPaths.contains(lower.substr(0, slash))) {
                plan.departedBlockingRenames.push_back(j);
                break;
            }
        }
    }
}

// Pieces of `entry` that this job plans, at their running offsets within the first `limit` bytes.
template <class F>
void for_each_wanted_piece(Plan& plan, const FileEntry& entry, std::uint64_t limit, F&& visit) {
    std::uint64_t offset = 0;
    for (const ChunkRef& chunk : entry.chunks) {
        if (offset + chunk.size > limit) return;
        if (const auto it = plan.locations.find(chunk.hash); it != plan.locations.end()) visit(*it, offset);
        offset += chunk.size;
    }
}

void collect_locations(const fs::path& folder, const Manifest& manifest, Plan& plan, unsigned threads,
                       FileSystem& files) {
    // Only wanted pieces get an entry; a place for a piece no task asks for would change nothing.
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        if (plan.statuses[i] == FileStatus::Unchanged) continue;
        for (const ChunkRef& chunk : manifest.files[i].chunks) plan.locations.try_emplace(chunk.hash);
    }
    if (plan.locations.empty()) return;

    if (plan.previous) {
        // A previous file at one of this build's paths (most of them, in an update or a verify) is that file's
        // target, whose metadata the statuses have just read; the others are read here, on as many threads.
        std::unordered_map<std::string_view, std::size_t> samePath;
        samePath.reserve(manifest.files.size());
        for (std::size_t i = 0; i < manifest.files.size(); ++i) samePath.emplace(manifest.files[i].path, i);
        const auto& oldFiles = plan.previous->files;
        plan.oldTargets.resize(oldFiles.size());
        std::vector<const fs::path*> where(oldFiles.size());
        parallel_for(oldFiles.size(), threads, [&](std::size_t j) {
            const FileEntry& old = oldFiles[j];
            const bool wanted = std::any_of(old.chunks.begin(), old.chunks.end(),
                                            [&](const ChunkRef& c) { return plan.locations.contains(c.hash); });
            if (!wanted || old.size == 0) return;
            if (const auto same = samePath.find(old.path); same != samePath.end()) {
                const std::size_t i = same->second;
                if (plan.presentSizes[i] == old.size) where[j] = &plan.targets[i];
                return;
            }
            plan.oldTargets[j] = install_path(folder, old.path);
            const auto meta = files.metadata(plan.oldTargets[j]);
            if (is_regular(meta) && meta->size == old.size) where[j] = &plan.oldTargets[j];
        });
        for (std::size_t j = 0; j < oldFiles.size(); ++j) {
            if (!where[j]) continue;
            for_each_wanted_piece(plan, oldFiles[j], UINT64_MAX, [&](auto& slot, std::uint64_t offset) {
                add_chunk_location(slot.second, *where[j], offset);
                plan.oldHashes.insert(slot.first);
            });
        }
    }
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        if (plan.presentSizes[i] == 0) continue;
        for_each_wanted_piece(plan, manifest.files[i], plan.presentSizes[i], [&](auto& slot, std::uint64_t offset) {
            add_chunk_location(slot.second, plan.targets[i], offset);
        });
    }
}

// Whether a file's pieces count towards `downloadTotal`: a present file whose digest the records know is
// expected to be mostly right in place.
bool counts_for_download(const FileEntry& file, const std::string& lower, FileStatus status, const Plan& plan) {
    if (status != FileStatus::Present) return true;
    if (const auto entry = plan.record.files.find(lower); entry != plan.record.files.end()) {
        if (entry->second.sha256 == file.sha256) return false;
    }
    const auto old = plan.oldPaths.find(lower);
    return old == plan.oldPaths.end() || old->second != file.sha256;
}

void plan_tasks(const Manifest& manifest, Plan& plan) {
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const FileStatus status = plan.statuses[i];
        if (status == FileStatus::Unchanged) continue;
        const FileEntry& file = manifest.files[i];
        const bool counts = counts_for_download(file, plan.lowerPaths[i], status, plan);
        std::uint64_t offset = 0;
        for (std::size_t c = 0; c < file.chunks.size(); ++c) {
            const ChunkRef& chunk = file.chunks[c];
            const ChunkTask task{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(c), offset};
            const auto [copy, first] = plan.planned.try_emplace(chunk.hash, PlannedCopy{task.file, offset});
            (first ? plan.firstTasks : plan.repeatTasks).push_back(task);
            plan.workTotal += chunk.size;
            if (counts && !plan.oldHashes.contains(chunk.hash) && plan.counted.insert(chunk.hash).second) {
                plan.downloadTotal += chunk.storedSize;
                copy->second.expected = chunk.storedSize;
            }
            offset += chunk.size;
        }
        if (status == FileStatus::New) plan.needed += file.size;
    }
}

// A file's partial file, opened (created when missing, never truncated) and set to the file's size;
// `sizeFailed` tells a failure of the sizing from one of the opening.
IoResult<SharedFile> open_partial(const fs::path& part, std::uint64_t size, bool stray, FileSystem& files,
                                  std::uint8_t& sizeFailed) {
    // Never opened through: a link would make the job write wherever it points.
    if (stray) (void)files.remove_file(part);
    auto handle = files.open_or_create(part);
    if (!handle) return handle;
    if (auto sized = (*handle)->set_length(size); !sized) {
        sizeFailed = 1;
        return std::unexpected(sized.error());
    }
    return handle;
}

}  // namespace

void add_chunk_location(LocationList& list, const fs::path& path, std::uint64_t offset) {
    if (list.count == kMaxLocations) return;
    for (std::uint8_t k = 0; k < list.count; ++k) {
        if (list.items[k].offset == offset && same_place(*list.items[k].path, path)) return;
    }
    list.items[list.count++] = ChunkLocation{&path, offset};
}

std::unordered_map<std::string, std::string> lowercase_path_set(const std::vector<FileEntry>& files) {
    std::unordered_map<std::string, std::string> set;
    set.reserve(files.size());
    for (const FileEntry& file : files) set.insert_or_assign(lowercase_ascii(file.path), file.sha256);
    return set;
}

std::expected<Plan, InstallError> make_plan(const fs::path& folder, const Manifest& manifest,
                                            const InstallOptions& options, JobProgress& progress, FileSystem& files) {
    Plan plan;
    plan.folder = folder;
    const fs::path records = records_folder(folder);
    if (auto made = files.create_directories(records); !made) return fail("create", records, made.error());
    // A record's temporary that a killed job left half-written; no other job writes in this folder now.
    for (const std::string_view record : {kStateFile, kManifestFile}) {
        (void)files.remove_file(atomic_temp_path(records / record));
    }

    // Both records are read while the metadata of every target is: the statuses need that and the install record,
    // the previous build's manifest comes in only after them.
    std::optional<Manifest> previous;
    std::unordered_map<std::string, std::string> oldPaths;
    SideTask manifestReader([&] {
        previous = read_installed_manifest(folder, files);
        if (previous) oldPaths = lowercase_path_set(previous->files);
    });
    SideTask recordReader([&] {
        if (auto bytes = files.read_whole(records / kStateFile)) {
            if (auto state = install_state_from_json(*bytes)) plan.record = std::move(*state);
        }
    });

    // Each file's status depends on its own metadata and record only. Reading the metadata of many thousand
    // files one after the other is what a no-change reinstall spends its time on, so it runs on a few threads.
    const unsigned threads = std::max(options.workers, kPlanningThreads);
    const std::size_t count = manifest.files.size();
    plan.targets.resize(count);
    plan.lowerPaths.resize(count);
    plan.statuses.resize(count);
    plan.presentSizes.resize(count);
    plan.presentTimes.resize(count);
    plan.strayParts.resize(count);
    plan.vouched.resize(count);
    std::vector<IoResult<Metadata>> metadata(count);
    parallel_for(count, threads, [&](std::size_t i) {
        plan.targets[i] = install_path(folder, manifest.files[i].path);
        plan.lowerPaths[i] = lowercase_ascii(manifest.files[i].path);
        metadata[i] = files.metadata(plan.targets[i]);
        plan.presentSizes[i] = is_regular(metadata[i]) ? metadata[i]->size : 0;
        plan.presentTimes[i] = is_regular(metadata[i]) ? metadata[i]->mtime_ns : 0;
    });
    recordReader.wait();
    parallel_for(count, threads, [&](std::size_t i) {
        plan.statuses[i] = decide_status(manifest.files[i], plan.lowerPaths[i], plan.targets[i], metadata[i],
                                         plan.record, options.verifyAll, files, plan.strayParts[i], plan.vouched[i]);
        progress.filesChecked.fetch_add(1);
    });
    manifestReader.wait();
    plan.previous = std::move(previous);
    plan.oldPaths = std::move(oldPaths);

    // Which previous files left the build does not depend on where pieces lie: both are worked out at once.
    SideTask departures([&] { find_departed(plan); });
    collect_locations(folder, manifest, plan, threads, files);
    plan_tasks(manifest, plan);
    departures.wait();
    progress.workTotal.exchange(plan.workTotal);
    progress.downloadTotal.exchange(plan.downloadTotal);

    plan.needed += kSpaceMargin;
    if (const auto free = disk_free_bytes(folder, files); free && *free < plan.needed) {
        return std::unexpected(InstallError{InstallError::NotEnoughSpace{plan.needed, *free}});
    }
    return plan;
}

std::expected<void, InstallError> open_writers(const Manifest& manifest, Plan& plan, unsigned threads,
                                               FileSystem& files) {
    // A file of the previous build where this build needs a folder would make every job fail to create it.
    for (const std::size_t j : plan.departedBlockingFolders) {
        if (delete_departed_file(plan.folder, plan.previous->files[j], files)) ++plan.departedDeleted;
    }

    const std::size_t budget = open_file_budget().writers;
    plan.writers.reset(manifest.files.size(), budget);

    // Folders first, in manifest order, one after the other (files of one folder usually come together), up to
    // the first that cannot be made: no file at or after it is created ahead.
    std::size_t folderFailed = manifest.files.size();
    std::optional<IoFailure> folderFailure;
    fs::path createdParent;
    for (std::size_t i = 0; i < manifest.files.size() && !folderFailure; ++i) {
        if (plan.statuses[i] != FileStatus::New && plan.statuses[i] != FileStatus::Resume) continue;
        const fs::path parent = plan.targets[i].parent_path();
        if (parent == createdParent) continue;
        if (auto made = files.create_directories(parent); !made) {
            folderFailed = i;
            folderFailure = made.error();
        }
        createdParent = parent;
    }

    // The writers that will stay open are opened (and partial files made at full size) ahead, together: one by
    // one, a job over thousands of files spends most of its planning waiting on the file system. The loop below
    // still takes every result in manifest order, so the failure it reports is the same; handles opened past it
    // close with `early`.
    std::vector<std::size_t> ahead;
    for (std::size_t i = 0, planned = 0; i < folderFailed && planned < budget; ++i) {
        if (plan.statuses[i] == FileStatus::Unchanged) continue;
        ahead.push_back(i);
        ++planned;
    }
    std::vector<std::optional<IoResult<SharedFile>>> early(manifest.files.size());
    std::vector<std::uint8_t> sizeFailed(manifest.files.size());
    parallel_for(ahead.size(), threads, [&](std::size_t k) {
        const std::size_t i = ahead[k];
        if (plan.statuses[i] == FileStatus::Present) {
            early[i] = files.open_read_write(plan.targets[i]);
            return;
        }
        early[i] =
            open_partial(part_path(plan.targets[i]), manifest.files[i].size, plan.strayParts[i], files, sizeFailed[i]);
    });

    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const fs::path& target = plan.targets[i];
        switch (plan.statuses[i]) {
            case FileStatus::Unchanged: break;
            case FileStatus::Present: {
                auto handle = early[i] ? std::move(*early[i]) : files.open_read_write(target);
                if (!handle) return fail("open", target, handle.error());
                plan.writers.put(i, std::move(*handle), target);
                break;
            }
            case FileStatus::New:
            case FileStatus::Resume: {
                if (i == folderFailed) return fail("create", target.parent_path(), *folderFailure);
                const fs::path part = part_path(target);
                auto handle =
                    early[i] ? std::move(*early[i])  // else beyond the budget of open files
                             : open_partial(part, manifest.files[i].size, plan.strayParts[i], files, sizeFailed[i]);
                if (!handle) return fail(sizeFailed[i] ? "size" : "create", part, handle.error());
                plan.writers.put(i, std::move(*handle), part);
                break;
            }
        }
    }
    return {};
}

}  // namespace hy::core::engine
