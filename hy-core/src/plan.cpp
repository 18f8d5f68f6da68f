// Install planning: the job's view of the folder before any piece moves. The manifest is checked, each file gets
// its status from its metadata and the install record alone (no piece data is read here), every place on the disk
// that may hold a wanted piece is collected, the piece tasks and progress totals are planned, the free space is
// checked and one writer per file is opened.
//
// Threads: the job thread, which starts helper threads for the records, the metadata and the opening of files and
// joins them before it returns.
#include <algorithm>
#include <cstring>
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

// Whether the install record vouches for a present target of `size` bytes last written at `mtime`: its entry names
// this very file, and the target is as it was when the entry was written.
bool vouches(const InstallState& record, const FileEntry& file, const std::string& lower, std::uint64_t size,
             std::uint64_t mtime) {
    const auto entry = record.files.find(lower);
    return entry != record.files.end() && entry->second.sha256 == file.sha256 && entry->second.size == file.size &&
           size == file.size && entry->second.mtime == mtime;
}

// `present`: the target is a regular file of `size` bytes; `unchanged`: the record vouches for it and the job does
// not check such files.
FileStatus decide_status(const FileEntry& file, const fs::path& target, bool present, std::uint64_t size,
                         bool unchanged, FileSystem& files, std::uint8_t& strayPart) {
    if (unchanged) return FileStatus::Unchanged;
    if (present && size == file.size) return FileStatus::Present;
    const auto part = files.metadata(part_path(target));
    if (part && part->type != Metadata::Type::File) {
        strayPart = 1;
        return FileStatus::New;
    }
    return part && part->size == file.size ? FileStatus::Resume : FileStatus::New;
}

// Whether the file holds exactly `expected`, read a step at a time: what a verify or a reinstall finds there is
// the whole record again, and reading megabytes into memory only to compare them costs more than the comparing.
bool holds_exactly(const fs::path& path, std::string_view expected, FileSystem& files) {
    auto file = files.open_read(path);
    if (!file) return false;
    std::vector<std::byte> step(std::min<std::size_t>(expected.size() + 1, 128 * 1024));
    for (std::uint64_t offset = 0;;) {
        const auto n = (*file)->read_at(step, offset);
        if (!n) return false;  // the file is then read whole, which tells what it holds
        if (*n == 0) return offset == expected.size();
        if (*n > expected.size() - offset || std::memcmp(step.data(), expected.data() + offset, *n) != 0) return false;
        offset += *n;
    }
}

// The files of the previous build that left it, and those among them that stand where this build needs a folder
// or a file. Paths compare lower-cased, as everywhere in the engine.
void find_departed(Plan& plan) {
    if (!plan.previous || plan.sameBuild) return;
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

// Where each file's pieces start in a list of the pieces of all `files` in order; one more entry for the end.
std::vector<std::size_t> first_chunks(const std::vector<FileEntry>& files) {
    std::vector<std::size_t> first(files.size() + 1);
    for (std::size_t i = 0; i < files.size(); ++i) first[i + 1] = first[i] + files[i].chunks.size();
    return first;
}

// The number of the planned piece with this hash, or `kNoPiece`.
std::uint32_t number_of(const Plan& plan, std::string_view hash) {
    const auto it = plan.pieceNumbers.find(hash);
    return it == plan.pieceNumbers.end() ? kNoPiece : it->second;
}

// Numbers the pieces that tasks will ask for (those of the files that are not `Unchanged`), then finds which of
// them the unchanged files hold: such a file may be where another file's piece is copied from.
void number_pieces(const Manifest& manifest, Plan& plan, unsigned threads) {
    const std::size_t count = manifest.files.size();
    plan.firstChunk = first_chunks(manifest.files);
    plan.pieceOf.assign(plan.firstChunk[count], kNoPiece);
    std::size_t asked = 0;
    std::vector<std::size_t> unchanged;
    for (std::size_t i = 0; i < count; ++i) {
        if (plan.statuses[i] == FileStatus::Unchanged)
            unchanged.push_back(i);
        else
            asked += manifest.files[i].chunks.size();
    }
    if (asked == 0) return;
    plan.pieceNumbers.reserve(asked);
    for (std::size_t i = 0; i < count; ++i) {
        if (plan.statuses[i] == FileStatus::Unchanged) continue;
        const auto& chunks = manifest.files[i].chunks;
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            const auto next = static_cast<std::uint32_t>(plan.pieceNumbers.size());
            plan.pieceOf[plan.firstChunk[i] + c] = plan.pieceNumbers.try_emplace(chunks[c].hash, next).first->second;
        }
    }
    parallel_for(unchanged.size(), threads, [&](std::size_t k) {
        const std::size_t i = unchanged[k];
        const auto& chunks = manifest.files[i].chunks;
        for (std::size_t c = 0; c < chunks.size(); ++c)
            plan.pieceOf[plan.firstChunk[i] + c] = number_of(plan, chunks[c].hash);
    });
}

// The planned pieces of `entry`, as numbers and running offsets within the first `limit` bytes; `number(c)` gives
// the number of its piece c.
template <class Number, class F>
void for_each_wanted_piece(const FileEntry& entry, std::uint64_t limit, Number&& number, F&& visit) {
    std::uint64_t offset = 0;
    for (std::size_t c = 0; c < entry.chunks.size(); ++c) {
        const std::uint64_t size = entry.chunks[c].size;
        if (offset + size > limit) return;
        if (const std::uint32_t n = number(c); n != kNoPiece) visit(n, offset);
        offset += size;
    }
}

void collect_locations(const fs::path& folder, const Manifest& manifest, Plan& plan, unsigned threads,
                       FileSystem& files) {
    number_pieces(manifest, plan, threads);
    const std::size_t pieces = plan.pieceNumbers.size();
    plan.locations.resize(pieces);
    plan.oldPieces.assign(pieces, 0);
    if (pieces == 0) return;

    if (plan.previous) {
        // A previous file at one of this build's paths (most of them, in an update or a verify) is that file's
        // target, whose metadata the statuses have just read; the others are read here, on as many threads.
        std::unordered_map<std::string_view, std::size_t> samePath;
        const auto& oldFiles = plan.previous->files;
        // The numbers of the previous build's pieces; the same build's are this one's.
        std::vector<std::size_t> oldFirst;
        std::vector<std::uint32_t> oldPieceOf;
        if (!plan.sameBuild) {  // the same build has each file at its own position
            samePath.reserve(manifest.files.size());
            for (std::size_t i = 0; i < manifest.files.size(); ++i) samePath.emplace(manifest.files[i].path, i);
            oldFirst = first_chunks(oldFiles);
            oldPieceOf.assign(oldFirst.back(), kNoPiece);
            plan.oldTargets.resize(oldFiles.size());
        }
        const auto old_number = [&](std::size_t j) {
            return [&, j](std::size_t c) { return plan.sameBuild ? plan.piece(j, c) : oldPieceOf[oldFirst[j] + c]; };
        };
        std::vector<const fs::path*> where(oldFiles.size());
        parallel_for(oldFiles.size(), threads, [&](std::size_t j) {
            const FileEntry& old = oldFiles[j];
            bool wanted = false;
            for (std::size_t c = 0; c < old.chunks.size(); ++c) {
                if (!plan.sameBuild) oldPieceOf[oldFirst[j] + c] = number_of(plan, old.chunks[c].hash);
                wanted = wanted || old_number(j)(c) != kNoPiece;
            }
            if (!wanted || old.size == 0) return;
            if (plan.sameBuild) {
                if (plan.presentSizes[j] == old.size) where[j] = &plan.targets[j];
                return;
            }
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
            for_each_wanted_piece(oldFiles[j], UINT64_MAX, old_number(j), [&](std::uint32_t n, std::uint64_t offset) {
                add_chunk_location(plan.locations[n], *where[j], offset);
                plan.oldPieces[n] = 1;
            });
        }
    }
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        if (plan.presentSizes[i] == 0) continue;
        const auto number = [&](std::size_t c) { return plan.piece(i, c); };
        for_each_wanted_piece(manifest.files[i], plan.presentSizes[i], number,
                              [&](std::uint32_t n, std::uint64_t offset) {
                                  add_chunk_location(plan.locations[n], plan.targets[i], offset);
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
    if (plan.sameBuild) return false;  // the previous build had this very digest at this path
    const auto old = plan.oldPaths.find(lower);
    return old == plan.oldPaths.end() || old->second != file.sha256;
}

void plan_tasks(const Manifest& manifest, Plan& plan) {
    plan.firstTasks.reserve(plan.pieceNumbers.size());
    plan.planned.reserve(plan.pieceNumbers.size());
    plan.counted.assign(plan.pieceNumbers.size(), 0);
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const FileStatus status = plan.statuses[i];
        if (status == FileStatus::Unchanged) continue;
        const FileEntry& file = manifest.files[i];
        const bool counts = counts_for_download(file, plan.lowerPaths[i], status, plan);
        std::uint64_t offset = 0;
        for (std::size_t c = 0; c < file.chunks.size(); ++c) {
            const ChunkRef& chunk = file.chunks[c];
            const ChunkTask task{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(c), offset};
            // Pieces are numbered in the order that the files walked here first name them.
            const std::uint32_t n = plan.piece(i, c);
            const bool first = n == plan.planned.size();
            if (first) plan.planned.push_back(PlannedCopy{task.file, offset});
            (first ? plan.firstTasks : plan.repeatTasks).push_back(task);
            plan.workTotal += chunk.size;
            if (counts && !plan.oldPieces[n] && !plan.counted[n]) {
                plan.counted[n] = 1;
                plan.downloadTotal += chunk.storedSize;
                plan.planned[n].expected = chunk.storedSize;
            }
            offset += chunk.size;
        }
        if (status == FileStatus::New) plan.needed += file.size;
    }
}

// The targets of `Present` files among the writers that stay open (the first `openBudget` files that need one),
// opened for reading and writing into `opened`.
void open_present_targets(Plan& plan, unsigned threads, FileSystem& files) {
    std::vector<std::size_t> present;
    for (std::size_t i = 0, planned = 0; i < plan.statuses.size() && planned < plan.openBudget; ++i) {
        if (plan.statuses[i] == FileStatus::Unchanged) continue;
        if (plan.statuses[i] == FileStatus::Present) present.push_back(i);
        ++planned;
    }
    parallel_for(present.size(), threads,
                 [&](std::size_t k) { plan.opened.put(present[k], files.open_read_write(plan.targets[present[k]])); });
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

    // Both records are read from the start, while the manifest is checked and the metadata of every target is read:
    // reading them changes nothing, whatever the checks find. The install record is needed first (for the statuses,
    // unless the job is a verify); the previous build's manifest after them. The record this job will write as
    // manifest.json is made first: a folder whose manifest.json holds exactly those bytes (a verify, a reinstall)
    // holds this very build, since the reader gives back what the writer wrote, and parsing megabytes to learn that
    // is left out.
    std::string manifestRecord;
    std::unique_ptr<Manifest> readPrevious;
    bool sameBuild = false;
    std::unordered_map<std::string, std::string> oldPaths;
    SideTask manifestReader([&] {
        manifestRecord = manifest_to_json(manifest);
        const fs::path installed = records / kManifestFile;
        if (holds_exactly(installed, manifestRecord, files)) {
            sameBuild = true;
            return;
        }
        auto bytes = files.read_whole(installed);
        if (!bytes) return;
        if (auto previous = manifest_from_json(*bytes)) {
            readPrevious = std::make_unique<Manifest>(std::move(*previous));
            oldPaths = lowercase_path_set(readPrevious->files);
        }
    });
    SideTask recordReader([&] {
        if (auto bytes = files.read_whole(records / kStateFile)) {
            if (auto state = install_state_from_json(*bytes)) plan.record = std::move(*state);
        }
    });

    if (auto reason = validate_manifest(manifest, plan.lowerPaths)) {
        return std::unexpected(InstallError{InstallError::InvalidBuild{std::move(*reason)}});
    }
    progress.reset();
    progress.set_phase(JobPhase::Checking);
    progress.filesTotal.exchange(manifest.files.size());

    if (auto made = files.create_directories(records); !made) return fail("create", records, made.error());
    // A record's temporary that a killed job left half-written; no other job writes in this folder now.
    for (const std::string_view record : {kStateFile, kManifestFile}) {
        (void)files.remove_file(atomic_temp_path(records / record));
    }

    // Each file's status depends on its own metadata and record only. Reading the metadata of many thousand
    // files one after the other is what a no-change reinstall spends its time on, so it runs on a few threads.
    const unsigned threads = std::max(options.workers, kPlanningThreads);
    const std::size_t count = manifest.files.size();
    plan.targets.resize(count);
    plan.statuses.resize(count);
    plan.presentSizes.resize(count);
    plan.presentTimes.resize(count);
    plan.strayParts.resize(count);
    plan.vouched.resize(count);
    std::vector<std::uint8_t> present(count);
    const auto vouch = [&](std::size_t i) {
        plan.vouched[i] = present[i] && vouches(plan.record, manifest.files[i], plan.lowerPaths[i],
                                                plan.presentSizes[i], plan.presentTimes[i]);
    };
    const auto decide = [&](std::size_t i, bool unchanged) {
        plan.statuses[i] = decide_status(manifest.files[i], plan.targets[i], present[i], plan.presentSizes[i],
                                         unchanged, files, plan.strayParts[i]);
        progress.filesChecked.fetch_add(1);
    };
    // A verify takes no file's status from the install record: each comes with the file's metadata, and the record,
    // still being read, is waited for only where what it vouches for counts. Otherwise the statuses wait for it.
    parallel_for(count, threads, [&](std::size_t i) {
        plan.targets[i] = install_path(folder, manifest.files[i].path);
        const auto meta = files.metadata(plan.targets[i]);
        present[i] = is_regular(meta);
        plan.presentSizes[i] = present[i] ? meta->size : 0;
        plan.presentTimes[i] = present[i] ? meta->mtime_ns : 0;
        if (options.verifyAll) decide(i, false);
    });
    if (!options.verifyAll) {
        recordReader.wait();
        parallel_for(count, threads, [&](std::size_t i) {
            vouch(i);
            decide(i, plan.vouched[i]);
        });
    }

    // The targets checked in place are opened while the pieces are planned: opening thousands of files is most of
    // what planning a verify waits for, and nothing planned from here on changes which they are. Opening one
    // changes nothing on the disk, and nothing is written through it before the free space is checked.
    plan.openBudget = open_file_budget().writers;
    plan.opened.reset(count);
    SideTask opener([&] { open_present_targets(plan, threads, files); });

    manifestReader.wait();
    plan.manifestRecord = std::move(manifestRecord);
    plan.sameBuild = sameBuild;
    plan.previous = sameBuild ? &manifest : readPrevious.get();
    plan.readPrevious = std::move(readPrevious);
    plan.oldPaths = std::move(oldPaths);

    // Which previous files left the build does not depend on where pieces lie: both are worked out at once.
    SideTask departures([&] { find_departed(plan); });
    collect_locations(folder, manifest, plan, threads, files);
    if (options.verifyAll) {
        recordReader.wait();
        parallel_for(count, threads, vouch);
    }
    plan_tasks(manifest, plan);
    departures.wait();
    progress.workTotal.exchange(plan.workTotal);
    progress.downloadTotal.exchange(plan.downloadTotal);

    plan.needed += kSpaceMargin;
    const auto free = disk_free_bytes(folder, files);
    opener.wait();
    if (free && *free < plan.needed) {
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

    const std::size_t budget = plan.openBudget;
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
    // one, a job over thousands of files spends most of its planning waiting on the file system. The targets
    // checked in place were opened during planning. The loop below still takes every result in manifest order, so
    // the failure it reports is the same; handles opened past it close with the plan.
    std::vector<std::size_t> ahead;
    for (std::size_t i = 0, planned = 0; i < folderFailed && planned < budget; ++i) {
        if (plan.statuses[i] == FileStatus::Unchanged) continue;
        if (plan.statuses[i] != FileStatus::Present) ahead.push_back(i);
        ++planned;
    }
    std::vector<std::uint8_t> sizeFailed(manifest.files.size());
    parallel_for(ahead.size(), threads, [&](std::size_t k) {
        const std::size_t i = ahead[k];
        plan.opened.put(i, open_partial(part_path(plan.targets[i]), manifest.files[i].size, plan.strayParts[i], files,
                                        sizeFailed[i]));
    });

    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const fs::path& target = plan.targets[i];
        switch (plan.statuses[i]) {
            case FileStatus::Unchanged: break;
            case FileStatus::Present: {
                auto early = plan.opened.take(i);
                auto handle = early ? std::move(*early) : files.open_read_write(target);
                if (!handle) return fail("open", target, handle.error());
                plan.writers.put(i, std::move(*handle), target);
                break;
            }
            case FileStatus::New:
            case FileStatus::Resume: {
                if (i == folderFailed) return fail("create", target.parent_path(), *folderFailure);
                fs::path part = part_path(target);
                auto early = plan.opened.take(i);
                auto handle =
                    early ? std::move(*early)  // else beyond the budget of open files
                          : open_partial(part, manifest.files[i].size, plan.strayParts[i], files, sizeFailed[i]);
                if (!handle) return fail(sizeFailed[i] ? "size" : "create", part, handle.error());
                plan.writers.put_partial(i, std::move(*handle), std::move(part));
                break;
            }
        }
    }
    return {};
}

}  // namespace hy::core::engine
