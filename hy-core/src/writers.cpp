// The job's writers and the budget of open files. Every file being written normally stays open until it is
// complete; a build with more files than the process may hold open would otherwise fail half-way through planning,
// so beyond the budget handles are opened on demand and let go once their file is complete. The budget follows
// the limit as the program set it: the engine never changes it (a program raises it in its `main`).
//
// Threads: see `Writers`; the budget is read once per job on the job thread.
#include <algorithm>
#include <mutex>

#include "engine_internal.hpp"
#include "hy/core/system.hpp"

namespace hy::core::engine {

namespace {

constexpr std::size_t kReservedFiles = 256;  // the piece source's connections, the log, the records

}  // namespace

OpenBudget open_file_budget() {
    std::size_t total = 1024;
    if (const auto limit = open_file_limit(); limit && limit->soft != UINT64_MAX)
        total = static_cast<std::size_t>(std::min<std::uint64_t>(limit->soft, SIZE_MAX));
    const std::size_t usable = total > 2 * kReservedFiles ? total - kReservedFiles : total / 2;
    return OpenBudget{std::max<std::size_t>(usable * 3 / 4, 16), std::max<std::size_t>(usable / 4, 16)};
}

void OpenedAhead::reset(std::size_t files) {
    handles_.assign(files, nullptr);
    std::lock_guard lock(*mutex_);
    failures_.clear();
}

void OpenedAhead::put(std::size_t index, IoResult<SharedFile> opened) {
    if (opened) {
        handles_[index] = std::move(*opened);
        return;
    }
    std::lock_guard lock(*mutex_);
    failures_.emplace_back(index, std::move(opened.error()));
}

std::optional<IoResult<SharedFile>> OpenedAhead::take(std::size_t index) {
    if (index < handles_.size() && handles_[index]) return std::move(handles_[index]);
    std::lock_guard lock(*mutex_);
    for (auto& [file, failure] : failures_) {
        if (file == index) return std::unexpected(std::move(failure));
    }
    return std::nullopt;
}

void Writers::reset(std::size_t files, std::size_t budget) {
    std::lock_guard lock(*mutex_);
    paths_.assign(files, nullptr);
    parts_.clear();
    open_.assign(files, nullptr);
    openCount_ = 0;
    cursor_ = 0;
    budget_ = budget;
}

void Writers::put(std::size_t index, SharedFile handle, const fs::path& target) {
    std::lock_guard lock(*mutex_);
    paths_[index] = &target;
    keep(index, std::move(handle));
}

void Writers::put_partial(std::size_t index, SharedFile handle, fs::path part) {
    std::lock_guard lock(*mutex_);
    paths_[index] = &parts_.emplace_back(std::move(part));
    keep(index, std::move(handle));
}

void Writers::keep(std::size_t index, SharedFile handle) {
    if (openCount_ >= budget_) return;  // closed now, opened again when a task needs it
    open_[index] = std::move(handle);
    ++openCount_;
}

IoResult<SharedFile> Writers::get(std::size_t index, FileSystem& files) const {
    std::lock_guard lock(*mutex_);
    if (open_[index]) return open_[index];
    make_room();
    auto opened = files.open_read_write(*paths_[index]);
    if (!opened) return opened;
    open_[index] = *opened;
    ++openCount_;
    return opened;
}

void Writers::done(std::size_t index) const {
    SharedFile closing;  // closed after the lock is let go: many workers complete files at once
    std::lock_guard lock(*mutex_);
    if (!open_[index]) return;
    closing = std::move(open_[index]);
    --openCount_;
}

void Writers::make_room() const {
    for (std::size_t scanned = 0; openCount_ >= budget_ && scanned < open_.size(); ++scanned) {
        cursor_ = (cursor_ + 1) % open_.size();
        if (open_[cursor_]) {
            open_[cursor_].reset();
            --openCount_;
        }
    }
}

void Writers::close_all() {
    std::lock_guard lock(*mutex_);
    open_.assign(open_.size(), nullptr);
    openCount_ = 0;
}

}  // namespace hy::core::engine
