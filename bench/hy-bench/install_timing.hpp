// What `hy-bench install` measures around the engine without touching it: the moments of the job's phase changes
// (a side thread reads `JobProgress` every millisecond), the writers' flushes (through a file-system seam that
// times every flush of a file the engine opened for writing), and every byte the piece source handed over.
//
// Threads: `PhaseWatch` owns its polling thread; `TimedFileSystem` and `CountingSource` are called by every
// engine thread at once and only add to atomics or to a locked list.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "hy/core/fileio.hpp"
#include "hy/core/job.hpp"
#include "hy/core/posix_file_system.hpp"

namespace hybench {

using Clock = std::chrono::steady_clock;

class PhaseWatch {
public:
    explicit PhaseWatch(const hy::core::JobProgress& progress);
    ~PhaseWatch();
    PhaseWatch(const PhaseWatch&) = delete;
    PhaseWatch& operator=(const PhaseWatch&) = delete;

    // Stops polling; call when the job has returned.
    void stop();
    // When the phase was first seen (or, for a phase that passed unseen, when the next one was); none if never.
    std::optional<Clock::time_point> first_seen(hy::core::JobPhase phase) const;

private:
    void note(std::uint8_t phase, Clock::time_point at);
    const hy::core::JobProgress& progress_;
    std::array<std::optional<Clock::time_point>, 5> seen_{};  // written by the poller until stop() joins it
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The real file system, with every flush of a file the engine opened (not the records' temporary files) and
// every flush of the whole file system timed.
class TimedFileSystem : public hy::core::ForwardingFileSystem {
public:
    TimedFileSystem() : ForwardingFileSystem(hy::core::posix_file_system()) {}
    hy::core::IoResult<hy::core::SharedFile> open_read(const hy::core::fs::path& path) override;
    hy::core::IoResult<hy::core::SharedFile> open_read_write(const hy::core::fs::path& path) override;
    hy::core::IoResult<std::unique_ptr<hy::core::FileSystemFlush>> file_system_flush(
        std::span<const hy::core::fs::path> folders) override;
    hy::core::IoResult<hy::core::SharedFile> open_or_create(const hy::core::fs::path& path) override;

    struct Flushes {
        std::uint64_t count = 0;
        double busySeconds = 0;  // sum over the calls, on all threads
        std::optional<Clock::time_point> lastEnd;
    };
    Flushes flushes() const;
    void record(Clock::time_point start, Clock::time_point end);

private:
    hy::core::IoResult<hy::core::SharedFile> wrap(hy::core::IoResult<hy::core::SharedFile> opened);
    mutable std::mutex mutex_;
    Flushes flushes_;  // guarded by mutex_
};

class CountingSource : public hy::core::ChunkSource {
public:
    explicit CountingSource(hy::core::ChunkSource& inner) : inner_(inner) {}
    std::expected<void, hy::core::FetchError> fetch(std::string_view hash, std::uint64_t storedSize,
                                                    std::vector<std::byte>& out) override;
    std::uint64_t bytes() const { return bytes_.load(); }
    std::uint64_t calls() const { return calls_.load(); }

private:
    hy::core::ChunkSource& inner_;
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> calls_{0};
};

}  // namespace hybench
