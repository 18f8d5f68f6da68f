// The transfer workers: two passes over the planned piece tasks, each worker taking the next task from one
// atomic index. A piece comes from the cheapest place that proves right by its SHA-256: the bytes already at
// their place, the job's own first copy (second pass), a reuse place on the disk, and last the piece source.
// The worker that completes a file's last task also completes the file (the executable's permission; the disk
// is asked to start on it) and closes its handle, so that no per-file work is left for the job's thread; nothing
// is flushed here, since finishing flushes the whole file system once.
//
// Threads: the job thread starts and joins the workers and does nothing else meanwhile. Workers share the plan
// read-only; they meet only at the failure slot and the open-file cache (each under its own mutex, never both,
// never held across a read, a write, a decompression or a download) and at atomic counters.
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine_internal.hpp"

namespace hy::core::engine {

namespace {

struct Outcome {
    enum class Kind { Verified, Reused, Downloaded };
    Kind kind = Kind::Verified;
    std::uint64_t received = 0;  // bytes the source gave, for a download
};
using TaskResult = std::expected<Outcome, InstallError>;

// One worker's reusable memory: room for a piece's plain bytes, the source's answer, and a decompression context
// (equivalent to a fresh one per answer, since each frame is decoded from its start). The room only grows: a
// vector resized down and up again would clear the bytes in between each time, a memset as large as what is read.
struct Worker {
    std::vector<std::byte> room;
    std::vector<std::byte> received;
    ZSTD_DCtx* dctx = nullptr;

    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { ZSTD_freeDCtx(dctx); }

    std::span<std::byte> piece(std::uint64_t size) {
        if (room.size() < size) room.resize(size);
        return std::span(room).first(size);
    }

    // Exactly one zstd frame that decodes to exactly `size` bytes, else none.
    std::optional<std::span<std::byte>> decompress(std::uint64_t size) {
        if (dctx == nullptr) dctx = ZSTD_createDCtx();
        if (dctx == nullptr) return std::nullopt;
        const std::size_t frame = ZSTD_findFrameCompressedSize(received.data(), received.size());
        if (ZSTD_isError(frame) || frame != received.size()) return std::nullopt;
        const std::span<std::byte> out = piece(size);
        const std::size_t made = ZSTD_decompressDCtx(dctx, out.data(), out.size(), received.data(), received.size());
        if (ZSTD_isError(made) || made != size) return std::nullopt;
        return out;
    }
};

bool digest_matches(std::span<const std::byte> bytes, std::string_view hash) { return sha256_hex(bytes) == hash; }

bool read_matches(FileHandle& file, std::uint64_t offset, std::span<std::byte> buffer, std::string_view hash) {
    return read_exact_at(file, buffer, offset).has_value() && digest_matches(buffer, hash);
}

InstallError fetch_failure(const FetchError& error) {
    if (const auto* failed = std::get_if<FetchError::Failed>(&error.value)) {
        return InstallError{InstallError::Failed{failed->reason}};
    }
    if (std::holds_alternative<FetchError::SignInExpired>(error.value))
        return InstallError{InstallError::SignInExpired{}};
    return InstallError{InstallError::Failed{std::string(kMissingChunkText)}};
}

TransferResult empty_result(std::size_t files) {
    TransferResult result;
    result.completed.assign(files, 0);
    result.completeFailures.resize(files);
    result.finalMetadata.resize(files);
    result.written = std::make_unique<std::atomic<bool>[]>(files);
    return result;
}

class Transfer {
public:
    Transfer(const Manifest& manifest, const Plan& plan, ChunkSource& source, const InstallOptions& options,
             JobProgress& progress, FileSystem& files, std::size_t sourceBudget)
        : manifest_(manifest),
          plan_(plan),
          source_(source),
          options_(options),
          progress_(progress),
          files_(files),
          sourceBudget_(sourceBudget),
          remaining_(std::make_unique<std::atomic<std::uint32_t>[]>(manifest.files.size())),
          result_(empty_result(manifest.files.size())) {
        for (const auto* list : {&plan.firstTasks, &plan.repeatTasks}) {
            for (const ChunkTask& task : *list) remaining_[task.file].fetch_add(1, std::memory_order_relaxed);
        }
    }

    void run_pass(const std::vector<ChunkTask>& tasks, bool repeat) {
        std::atomic<std::size_t> next{0};
        const std::size_t wanted = std::min<std::size_t>(std::max(options_.workers, 1u), tasks.size());
        std::vector<std::jthread> threads;
        threads.reserve(wanted);
        for (std::size_t i = 0; i < wanted; ++i) {
            try {
                threads.emplace_back([&] { work(tasks, next, repeat); });
            } catch (const std::system_error&) {
                break;  // run with the threads the system gave
            }
        }
        if (threads.empty() && !tasks.empty()) work(tasks, next, repeat);
    }

    std::optional<InstallError> failure() {
        std::lock_guard lock(failureMutex_);
        return failure_;
    }

    bool has_failure() const { return failed_.load(); }

    bool cancelled() const { return options_.cancel->stop_requested(); }

    void stop_write_back() { writeBack_.stop(); }

    void drop_cache() {
        std::lock_guard lock(cacheMutex_);
        cache_.clear();
    }

    TransferResult take_result() {
        result_.verifiedBytes = verified_.load();
        result_.reusedBytes = reused_.load();
        result_.downloadedBytes = downloadedBytes_.load();
        result_.downloadedChunks = downloadedChunks_.load();
        return std::move(result_);
    }

private:
    void work(const std::vector<ChunkTask>& tasks, std::atomic<std::size_t>& next, bool repeat) {
        if (cancelled()) return;
        Worker worker;
        while (true) {
            if (has_failure()) return;
            const std::size_t index = next.fetch_add(1);
            if (index >= tasks.size()) return;
            const ChunkTask& task = tasks[index];
            if (!plan_.writers.planned(task.file)) {
                std::fputs("install engine: a writer for every task\n", stderr);
                std::abort();
            }
            auto writer = plan_.writers.get(task.file, files_);
            if (!writer) {
                record(io_error("open", plan_.writers.path(task.file), writer.error()));
                return;
            }
            TaskResult outcome = run_task(worker, task, **writer, repeat);
            if (!outcome) {
                record(std::move(outcome.error()));
                return;
            }
            count(task, *outcome, repeat);
            if (cancelled()) return;
        }
    }

    void record(InstallError error) {
        std::lock_guard lock(failureMutex_);
        if (!failure_) failure_ = std::move(error);
        failed_.store(true);
    }

    void count(const ChunkTask& task, const Outcome& outcome, bool repeat) {
        const ChunkRef& chunk = manifest_.files[task.file].chunks[task.chunk];
        const std::uint64_t size = chunk.size;
        // A piece the plan expected to download but found on the disk is no longer to download: the total shown
        // and the time left must not wait for it. A first-pass task is the piece's first copy; the repeats copy
        // from it, so whatever the first copy cost, they cost nothing.
        if (!repeat && outcome.kind != Outcome::Kind::Downloaded) {
            if (const std::uint64_t expected = plan_.planned[plan_.piece(task.file, task.chunk)].expected;
                expected != 0) {
                progress_.downloadTotal.fetch_sub(expected);
            }
        }
        switch (outcome.kind) {
            case Outcome::Kind::Verified: verified_.fetch_add(size); break;
            case Outcome::Kind::Reused: reused_.fetch_add(size); break;
            case Outcome::Kind::Downloaded:
                downloadedBytes_.fetch_add(outcome.received);
                downloadedChunks_.fetch_add(1);
                progress_.downloaded.fetch_add(outcome.received);
                break;
        }
        progress_.workDone.fetch_add(size);
        // Nothing writes into this file any more. Each file reaches 0 once, so its slots have this one writer.
        if (remaining_[task.file].fetch_sub(1) == 1 && !cancelled()) {
            // The disk can start on it while the others are still being fetched.
            if (result_.written[task.file].load()) writeBack_.push(task.file);
            complete_writer(manifest_, plan_, result_, task.file, files_);
        }
    }

    TaskResult write(FileHandle& writer, const ChunkTask& task, std::span<const std::byte> bytes, Outcome outcome) {
        // Before the write: even a write that fails half-way may have changed the file.
        result_.written[task.file].store(true);
        if (auto written = write_all_at(writer, bytes, task.offset); !written) {
            return std::unexpected(io_error("write", plan_.targets[task.file], written.error()));
        }
        return outcome;
    }

    SharedFile cached(const fs::path& path) {
        std::lock_guard lock(cacheMutex_);
        if (const auto it = cache_.find(path.native()); it != cache_.end()) return it->second;
        auto opened = files_.open_read(path);
        if (!opened) return nullptr;                         // not remembered: a later task tries again
        if (cache_.size() >= sourceBudget_) cache_.clear();  // handles in use stay alive with their users
        cache_.emplace(path.native(), *opened);
        return *opened;
    }

    TaskResult run_task(Worker& worker, const ChunkTask& task, FileHandle& writer, bool repeat) {
        const ChunkRef& chunk = manifest_.files[task.file].chunks[task.chunk];
        const std::uint32_t number = plan_.piece(task.file, task.chunk);
        const FileStatus status = plan_.statuses[task.file];
        const std::span<std::byte> piece = worker.piece(chunk.size);

        if ((status == FileStatus::Resume || status == FileStatus::Present) &&
            read_matches(writer, task.offset, piece, chunk.hash)) {
            return Outcome{Outcome::Kind::Verified};
        }
        if (repeat) {
            const PlannedCopy& first = plan_.planned[number];
            if (plan_.writers.planned(first.file)) {
                const auto holder = plan_.writers.get(first.file, files_);
                if (holder && read_matches(**holder, first.offset, piece, chunk.hash)) {
                    return write(writer, task, piece, Outcome{Outcome::Kind::Reused});
                }
            }
        }
        const LocationList& list = plan_.locations[number];
        for (std::uint8_t k = 0; k < list.count; ++k) {
            const ChunkLocation& place = list.items[k];
            // A present file's own bytes at this offset were just examined in place.
            if (status == FileStatus::Present && place.offset == task.offset &&
                same_place(*place.path, plan_.targets[task.file])) {
                continue;
            }
            const SharedFile source = cached(*place.path);
            if (source && read_matches(*source, place.offset, piece, chunk.hash)) {
                return write(writer, task, piece, Outcome{Outcome::Kind::Reused});
            }
        }
        return download(worker, task, chunk, writer);
    }

    TaskResult download(Worker& worker, const ChunkTask& task, const ChunkRef& chunk, FileHandle& writer) {
        const bool compressed = chunk.storedSize < chunk.size;
        for (int call = 0; call < 3; ++call) {
            if (cancelled()) return std::unexpected(InstallError{InstallError::Stopped{}});
            if (auto fetched = source_.fetch(chunk.hash, chunk.storedSize, worker.received); !fetched) {
                // A source that gives up because the player stopped the job must read as a stop; a lost sign-in
                // or a missing piece it reports at that moment keeps its own meaning (the player must sign in
                // again, or wait for the server).
                const bool gaveUp = std::holds_alternative<FetchError::Failed>(fetched.error().value);
                if (gaveUp && cancelled()) return std::unexpected(InstallError{InstallError::Stopped{}});
                return std::unexpected(fetch_failure(fetched.error()));
            }
            const std::uint64_t received = worker.received.size();
            const auto plain = compressed ? worker.decompress(chunk.size) : std::optional(std::span(worker.received));
            if (!plain || plain->size() != chunk.size || !digest_matches(*plain, chunk.hash)) continue;
            return write(writer, task, *plain, Outcome{Outcome::Kind::Downloaded, received});
        }
        return std::unexpected(InstallError{InstallError::Failed{std::string(kThreeFailedChecksText)}});
    }

    const Manifest& manifest_;
    const Plan& plan_;
    ChunkSource& source_;
    const InstallOptions& options_;
    JobProgress& progress_;
    FileSystem& files_;
    const std::size_t sourceBudget_;

    std::mutex failureMutex_;
    std::optional<InstallError> failure_;  // guarded by failureMutex_
    std::atomic<bool> failed_{false};      // set once failure_ holds one: each task looks without the lock

    std::mutex cacheMutex_;
    std::unordered_map<std::string, SharedFile> cache_;  // guarded by cacheMutex_

    std::atomic<std::uint64_t> verified_{0};
    std::atomic<std::uint64_t> reused_{0};
    std::atomic<std::uint64_t> downloadedBytes_{0};
    std::atomic<std::uint64_t> downloadedChunks_{0};
    std::unique_ptr<std::atomic<std::uint32_t>[]> remaining_;  // tasks left per file, both passes
    TransferResult result_;  // per-file slots: written only by the worker that completes that file
    WriteBack writeBack_{plan_, files_, 2};
};

}  // namespace

void complete_writer(const Manifest& manifest, const Plan& plan, TransferResult& result, std::size_t index,
                     FileSystem& files) {
    if (is_exe(manifest, manifest.files[index].path)) {
        auto writer = plan.writers.get(index, files);
        auto done = writer ? (*writer)->make_executable() : IoResult<>(std::unexpected(writer.error()));
        if (!done) result.completeFailures[index] = done.error();
    }
    plan.writers.done(index);
    if (plan.statuses[index] == FileStatus::Present && !result.written[index].load()) {
        result.finalMetadata[index] =
            Metadata{Metadata::Type::File, plan.presentSizes[index], plan.presentTimes[index]};
    } else {
        result.finalMetadata[index] = files.metadata(plan.writers.path(index));
    }
    result.completed[index] = 1;
}

std::expected<TransferResult, InstallError> transfer(const Manifest& manifest, const Plan& plan, ChunkSource& source,
                                                     const InstallOptions& options, JobProgress& progress,
                                                     FileSystem& files, std::size_t sourceBudget) {
    Transfer job(manifest, plan, source, options, progress, files, sourceBudget);
    job.run_pass(plan.firstTasks, false);
    if (!job.has_failure() && !job.cancelled()) job.run_pass(plan.repeatTasks, true);
    job.drop_cache();
    job.stop_write_back();
    if (auto failure = job.failure()) return std::unexpected(std::move(*failure));
    if (job.cancelled()) return std::unexpected(InstallError{InstallError::Stopped{}});
    return job.take_result();
}

}  // namespace hy::core::engine
