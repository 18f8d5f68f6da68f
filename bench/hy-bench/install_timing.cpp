/*
 * Wraps the engine's progress, file system and piece source to measure an install from outside.
 * PhaseWatch polls the shared phase every millisecond on its own thread and stamps when each phase
 * is first seen. TimedFileSystem wraps each opened file and each whole-file-system flush so that
 * every flush reports its start and end to record() under a mutex. CountingSource counts calls and
 * delivered bytes in atomics. seen_ is unguarded, so first_seen should be read only after stop()
 * has joined the poller.
 */
#include "install_timing.hpp"

namespace hybench {

namespace core = hy::core;

PhaseWatch::PhaseWatch(const core::JobProgress& progress) : progress_(progress) {
    thread_ = std::thread([this] {
        while (!stop_.load()) {
            note(progress_.phase.load(), Clock::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One last look after stop is requested, so a phase reached just before the job returned
        // is still stamped.
        note(progress_.phase.load(), Clock::now());
    });
}

PhaseWatch::~PhaseWatch() { stop(); }

void PhaseWatch::stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

void PhaseWatch::note(std::uint8_t phase, Clock::time_point at) {
    // Phase 0 and phases beyond the array are never stamped. If the poller saw phase 1 and next
    // sees phase 3, phases 2 and 3 both get the current time.
    if (phase >= seen_.size() || seen_[phase]) return;
    // Phases only move forward within a job; one that went by between two looks began no later than now.
    for (std::size_t p = 1; p <= phase; ++p)
        if (!seen_[p]) seen_[p] = at;
}

std::optional<Clock::time_point> PhaseWatch::first_seen(core::JobPhase phase) const {
    return seen_[static_cast<std::size_t>(phase)];
}

namespace {

class TimedHandle : public core::ForwardingFileHandle {
public:
    TimedHandle(core::SharedFile inner, TimedFileSystem& owner)
        : ForwardingFileHandle(std::move(inner)), owner_(owner) {}
    core::IoResult<> flush() override {
        auto start = Clock::now();
        auto result = ForwardingFileHandle::flush();
        // Recorded whether or not the flush failed.
        owner_.record(start, Clock::now());
        return result;
    }

private:
    TimedFileSystem& owner_;
};

class TimedFlush final : public core::FileSystemFlush {
public:
    TimedFlush(std::unique_ptr<core::FileSystemFlush> inner, TimedFileSystem& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    core::IoResult<> flush() override {
        auto start = Clock::now();
        auto result = inner_->flush();
        owner_.record(start, Clock::now());
        return result;
    }

private:
    std::unique_ptr<core::FileSystemFlush> inner_;
    TimedFileSystem& owner_;
};

}  // namespace

core::IoResult<core::SharedFile> TimedFileSystem::wrap(core::IoResult<core::SharedFile> opened) {
    if (!opened) return opened;
    // Failed opens pass through unchanged; successful ones are wrapped so their flushes are timed.
    return std::make_shared<TimedHandle>(std::move(*opened), *this);
}

core::IoResult<core::SharedFile> TimedFileSystem::open_read(const core::fs::path& path) {
    return wrap(ForwardingFileSystem::open_read(path));
}

core::IoResult<std::unique_ptr<core::FileSystemFlush>> TimedFileSystem::file_system_flush(
    std::span<const core::fs::path> folders) {
    auto flush = ForwardingFileSystem::file_system_flush(folders);
    // A failure or a null flush object is passed through, so nothing is timed for it.
    if (!flush || !*flush) return flush;
    return std::make_unique<TimedFlush>(std::move(*flush), *this);
}

core::IoResult<core::SharedFile> TimedFileSystem::open_read_write(const core::fs::path& path) {
    return wrap(ForwardingFileSystem::open_read_write(path));
}

core::IoResult<core::SharedFile> TimedFileSystem::open_or_create(const core::fs::path& path) {
    return wrap(ForwardingFileSystem::open_or_create(path));
}

void TimedFileSystem::record(Clock::time_point start, Clock::time_point end) {
    std::lock_guard lock(mutex_);
    ++flushes_.count;
    flushes_.busySeconds += std::chrono::duration<double>(end - start).count();
    // lastEnd keeps the latest end over all threads, not the end of the call recorded last.
    if (!flushes_.lastEnd || *flushes_.lastEnd < end) flushes_.lastEnd = end;
}

TimedFileSystem::Flushes TimedFileSystem::flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
}

std::expected<void, core::FetchError> CountingSource::fetch(std::string_view hash, std::uint64_t storedSize,
                                                            std::vector<std::byte>& out) {
    auto result = inner_.fetch(hash, storedSize, out);
    // Every call counts, failed ones too, but only successful fetches add bytes, measured as out's
    // size after the call.
    calls_.fetch_add(1);
    if (result) bytes_.fetch_add(out.size());
    return result;
}

}  // namespace hybench
