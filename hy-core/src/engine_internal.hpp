// The install job's own working state, shared by its three stages: planning (what each file needs, where each
// piece can be found, which tasks to run, the open writers), the transfer workers, and finishing. Everything
// here lives for one `run_install` call and is discarded when it returns.
//
// Threads: the job thread builds a `Plan` and hands it to the workers read-only; the workers change only the
// atomics and the mutex-guarded members of `Transfer`. Finishing runs on the job thread after every worker
// has been joined.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hy/core/engine.hpp"
#include "hy/core/records.hpp"
#include "hy/core/util/parallel.hpp"

namespace hy::core::engine {

enum class FileStatus : std::uint8_t { New, Resume, Unchanged, Present };

struct ChunkTask {
    std::uint32_t file = 0;   // position in the manifest's file list
    std::uint32_t chunk = 0;  // position in that file's chunk list
    std::uint64_t offset = 0;

    bool operator==(const ChunkTask&) const = default;
};

// A place on the disk where a copy of a piece may lie. `path` points into the plan's `targets` or
// `oldTargets`, which never change once filled (a previous file at one of this build's paths is its target).
struct ChunkLocation {
    const fs::path* path = nullptr;
    std::uint64_t offset = 0;
};

inline constexpr std::size_t kMaxLocations = 4;
inline constexpr std::uint32_t kNoPiece = UINT32_MAX;  // a piece no task of the job asks for

struct LocationList {
    std::array<ChunkLocation, kMaxLocations> items{};
    std::uint8_t count = 0;
};

struct PlannedCopy {
    std::uint32_t file = 0;
    std::uint64_t offset = 0;
    // The stored bytes this piece put into `downloadTotal`; 0 when no file that counts asked for it.
    std::uint64_t expected = 0;
};

// Per file, the handle its pieces are written through (the partial file, or the target of a `Present` file);
// none for `Unchanged`. Each stays open from planning until its file is complete, and is closed then by the
// worker that completed it (nothing is flushed through it: the file system is flushed once at the end). A build
// with more files than this process may keep open has the handles beyond the budget closed once their file is
// sized, and opened again when a task needs them.
//
// Threads: any; the slots are under one mutex, held only to hand out, open or drop a handle (never during a
// read, a write or a flush; a dropped handle stays alive for whoever still uses it).
class Writers {
public:
    void reset(std::size_t files, std::size_t budget);
    // Keeps `handle` for file `index`, and what to open again once it is closed (an existing file, never created):
    // a target by reference, which must outlive the writers (the plan's own), or a partial file's path, kept here.
    void put(std::size_t index, SharedFile handle, const fs::path& target);
    void put_partial(std::size_t index, SharedFile handle, fs::path part);
    bool planned(std::size_t index) const { return index < paths_.size() && paths_[index] != nullptr; }
    // The handle of a planned file, opened again if it was closed.
    IoResult<SharedFile> get(std::size_t index, FileSystem& files) const;
    // Drops the handle of a complete file (opened again if a task still reads from it).
    void done(std::size_t index) const;
    const fs::path& path(std::size_t index) const { return *paths_[index]; }
    void close_all();

private:
    void keep(std::size_t index, SharedFile handle);  // with mutex_ held
    void make_room() const;                           // with mutex_ held

    // Fixed once planning is over; each points at a plan's target or into `parts_`, which only grows at its end
    // (and so keeps its elements where they are).
    std::vector<const fs::path*> paths_;
    std::deque<fs::path> parts_;
    std::size_t budget_ = 0;
    std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();  // behind a pointer: a plan moves
    mutable std::vector<SharedFile> open_;                                // guarded by mutex_
    mutable std::size_t openCount_ = 0;                                   // guarded by mutex_
    mutable std::size_t cursor_ = 0;  // guarded by mutex_; where make_room looks next
};

// Files opened ahead of the loop that takes them in manifest order, together, each on whichever thread: per file a
// handle, the failure of its opening, or nothing when it was not opened ahead. A handle per file is all that most
// jobs keep; failures are few and kept apart.
//
// Threads: `put` from any thread, each file from one thread only; `take` on the job thread once they are done.
class OpenedAhead {
public:
    void reset(std::size_t files);
    void put(std::size_t index, IoResult<SharedFile> opened);
    // What opening file `index` ahead gave, taken out; none when it was not opened ahead.
    std::optional<IoResult<SharedFile>> take(std::size_t index);

private:
    std::vector<SharedFile> handles_;
    std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();  // behind a pointer: a plan moves
    std::vector<std::pair<std::size_t, IoFailure>> failures_;             // guarded by mutex_
};

// How many files the job may keep open at once for writing and for reading reuse sources.
struct OpenBudget {
    std::size_t writers = 0;
    std::size_t sources = 0;
};
OpenBudget open_file_budget();

struct Plan {
    fs::path folder;  // the install folder
    // The build the folder held, if its manifest.json could be read: the job's own manifest when that file holds
    // exactly the record this job writes (a verify, a reinstall of the same build), else the one read from it.
    const Manifest* previous = nullptr;
    bool sameBuild = false;                        // `previous` is the job's own manifest
    std::unique_ptr<const Manifest> readPrevious;  // the one read, when it is another build
    InstallState record;                           // the previous install record, empty when unreadable
    // Lower-cased previous path -> its sha256; left empty for the same build, whose paths and digests are this one's.
    std::unordered_map<std::string, std::string> oldPaths;
    std::string manifestRecord;  // the manifest as manifest.json will hold it

    std::vector<fs::path> targets;        // per file of the manifest, in order
    std::vector<std::string> lowerPaths;  // per file: its manifest path lower-cased, the key of its record
    // Per file of the previous manifest whose pieces are wanted, else empty; none for the same build.
    std::vector<fs::path> oldTargets;
    std::vector<FileStatus> statuses;
    std::vector<std::uint64_t> presentSizes;  // size of each present target, else 0
    std::vector<std::uint64_t> presentTimes;  // and its last-write time, else 0
    // Per file: the previous install record vouches for the present target (as for `Unchanged`, whatever
    // `verifyAll` says).
    std::vector<std::uint8_t> vouched;
    // Per file: its partial file exists but is not a regular file (a planted link, a pipe); it is removed and made
    // anew rather than opened.
    std::vector<std::uint8_t> strayParts;

    // The files of the previous build that left it (positions in `previous->files`), and among them those that
    // stand where this build needs something else: a file where a folder must be made, deleted before the folders
    // are made; a file inside a folder that must become a file, deleted before the renames.
    std::vector<std::size_t> departed;
    std::vector<std::size_t> departedBlockingFolders;
    std::vector<std::size_t> departedBlockingRenames;
    std::uint64_t departedDeleted = 0;  // how many of them were deleted (they count as files deleted)

    // Every distinct piece that a task asks for has a number, in the order in which the files that are not
    // `Unchanged` first name it, and what planning learns of a piece is kept under its number: a piece's hash is
    // looked up once wherever it is named, not once for each thing known of it. The views point into the caller's
    // manifest, which outlives the job.
    std::unordered_map<std::string_view, std::uint32_t> pieceNumbers;
    std::vector<std::size_t> firstChunk;  // per file of the manifest, where its pieces start in `pieceOf`; then the end
    std::vector<std::uint32_t> pieceOf;   // per piece of every file, in order: its number, or `kNoPiece`
    // Per number: reuse places (only for pieces this job plans: a place for a piece nobody asks for changes
    // nothing), whether a previous-build file still at its size holds the piece, its first copy in this job (the
    // task that first names it, `firstTasks[number]`), and whether its stored size is in `downloadTotal`.
    std::vector<LocationList> locations;
    std::vector<std::uint8_t> oldPieces;
    std::vector<PlannedCopy> planned;
    std::vector<std::uint8_t> counted;
    std::vector<ChunkTask> firstTasks;
    std::vector<ChunkTask> repeatTasks;

    std::uint64_t workTotal = 0;
    std::uint64_t downloadTotal = 0;
    std::uint64_t needed = 0;  // bytes the free-space check asks for

    std::size_t openBudget = 0;  // writers that may stay open at once
    // The targets of `Present` files opened while the pieces were planned, then the partial files opened ahead by
    // `open_writers`.
    OpenedAhead opened;
    Writers writers;

    // The number of piece `chunk` of file `file`.
    std::uint32_t piece(std::size_t file, std::size_t chunk) const { return pieceOf[firstChunk[file] + chunk]; }
};

// Whether two paths name the same place, compared as paths. Those that `install_path` made are spelt the same
// way for the same file, so equal text settles most comparisons without going component by component.
inline bool same_place(const fs::path& a, const fs::path& b) { return &a == &b || a.native() == b.native() || a == b; }

// The folder part of a path's text ("" for a bare name): for the targets `install_path` made, the text of their
// parent folder, had without making a path of it.
inline std::string_view folder_text(const fs::path& path) {
    const std::string_view text = path.native();
    const std::size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
}

// Records (path, offset) for a piece unless it already has `kMaxLocations` places or this very place.
void add_chunk_location(LocationList& list, const fs::path& path, std::uint64_t offset);

// Fills `oldPaths`: lower-cased path -> sha256 of every file of the previous build.
std::unordered_map<std::string, std::string> lowercase_path_set(const std::vector<FileEntry>& files);

// Planning up to the writers: the manifest's checks (an invalid build leaves `progress` and the disk alone), then
// `progress` reset to "checking", records read, statuses, reuse places, tasks, totals and the free-space check.
// Advances `filesChecked`; sets `workTotal` and `downloadTotal`.
std::expected<Plan, InstallError> make_plan(const fs::path& folder, const Manifest& manifest,
                                            const InstallOptions& options, JobProgress& progress, FileSystem& files);

// The last step of planning: one writer per file that is not `Unchanged`, after the departed files that stand
// where a folder must be made are gone. Present targets are opened on up to `threads` threads; the failure
// reported is still the first in manifest order.
std::expected<void, InstallError> open_writers(const Manifest& manifest, Plan& plan, unsigned threads,
                                               FileSystem& files);

// What the workers leave behind for finishing.
struct TransferResult {
    std::uint64_t verifiedBytes = 0;
    std::uint64_t reusedBytes = 0;
    std::uint64_t downloadedBytes = 0;
    std::uint64_t downloadedChunks = 0;
    // Per file: whether the worker that wrote its last piece completed it (complete_writer), what failed in
    // making it executable, and its size and last-write time as it then stood (what the new record says of it);
    // each slot has that one worker as its writer.
    std::vector<std::uint8_t> completed;
    std::vector<std::optional<IoFailure>> completeFailures;
    std::vector<IoResult<Metadata>> finalMetadata;
    // Per file: whether any byte went through its writer; set by the workers before each write.
    std::unique_ptr<std::atomic<bool>[]> written;
};

// Whether file `index` must be put on the disk before the new record vouches for it: it changed in this job (a
// partial file moved into place, a present target that got a mended piece), or it is a present target that the
// previous record does not vouch for, whose bytes a killed job may have left unwritten. A target the previous
// record vouches for was on the disk when that record was written, and its last-write time says it is unchanged.
bool needs_flush(const Plan& plan, const TransferResult& result, std::size_t index);

// A file whose last piece is in place: the executable gets its permission, the handle is let go (nothing is
// flushed through it), and the file's size and last-write time are taken for the new record. A renaming keeps
// both, so they are read here, on the worker, and not file by file on the job's thread at the end. A present
// target that nothing was written to keeps the figures planning read before any piece of it was checked: a
// change made to it from outside after that shows as another time, and the next job checks the file again.
void complete_writer(const Manifest& manifest, const Plan& plan, TransferResult& result, std::size_t index,
                     FileSystem& files);

// Asks the disk to start on each complete file, on threads of its own, so that the job's one flush at the end
// mostly waits for writes already under way, and no worker waits for a busy disk to take the request. Only a
// request: what is still queued when the transfer ends is dropped. A queued file is a position in the plan, not
// an open descriptor, so a disk that falls behind costs no open files and no file is left out.
//
// The threads are woken through an atomic counter, not a condition variable: signalling one can make the caller
// wait until an earlier-woken thread has run, and on a busy machine that held every worker up for milliseconds
// at each complete file.
class WriteBack {
public:
    WriteBack(const Plan& plan, FileSystem& files, unsigned threads);
    ~WriteBack();
    WriteBack(const WriteBack&) = delete;
    WriteBack& operator=(const WriteBack&) = delete;

    void push(std::size_t file);
    void stop();

private:
    void run();

    const Plan& plan_;
    FileSystem& files_;
    std::mutex mutex_;
    std::deque<std::size_t> queue_;         // guarded by mutex_
    bool closing_ = false;                  // guarded by mutex_
    std::atomic<std::uint32_t> pushes_{0};  // changes after every change of queue_ or closing_
    std::vector<std::jthread> threads_;
};

// Both worker passes; a failure or a stop ends the job here.
std::expected<TransferResult, InstallError> transfer(const Manifest& manifest, const Plan& plan, ChunkSource& source,
                                                     const InstallOptions& options, JobProgress& progress,
                                                     FileSystem& files, std::size_t sourceBudget);

// The flush of every file system that the job's files lie on, made before the transfer writes anything; none
// where the platform has no such flush or it could not be made (the files are then flushed one by one).
std::unique_ptr<FileSystemFlush> prepare_flush(const Plan& plan, FileSystem& files);

// Puts every file that `needs_flush` names on the disk, renames included, before the install record vouches for
// it: the one flush where there is one, else file by file. When the one flush fails, the files are flushed one
// by one to name the one that failed.
std::expected<void, InstallError> make_durable(const Plan& plan, const TransferResult& result, FileSystemFlush* flush,
                                               const InstallOptions& options, FileSystem& files);

// Threads for work that mostly waits on the file system (metadata reads, opening files).
inline constexpr unsigned kPlanningThreads = 4;

// Renames, the new install record, the deletion of files that left the build, the flush, the records.
// `manifestRecord` is the manifest as manifest.json holds it.
std::expected<JobReport, InstallError> finish(const fs::path& folder, const Manifest& manifest,
                                              std::string_view manifestRecord, Plan& plan, TransferResult& result,
                                              FileSystemFlush* flush, const InstallOptions& options,
                                              JobProgress& progress, FileSystem& files);

// Deletes a file of the previous build that left it, and its partial file, then the folders that became empty.
// Gives whether the file itself was deleted. A path the path rule refuses is never touched: manifest.json is not
// checked on reading, and a hand-edited one must not reach outside the install folder.
bool delete_departed_file(const fs::path& folder, const FileEntry& old, FileSystem& files);

// True when the manifest path names the build's executable (ASCII case ignored).
bool is_exe(const Manifest& manifest, std::string_view path);

// The folder the records live in.
inline fs::path records_folder(const fs::path& folder) { return folder / kRecordsFolder; }

}  // namespace hy::core::engine
