// The gate, and the file system and process table that wait at one.
#include "held.hpp"

namespace hy::app::test {

namespace {

// Forwards every call to the real file; only flush first waits at the gate, so a closed gate holds
// a saved record's flush before it reaches the disk.
class HeldFlushHandle : public core::ForwardingFileHandle {
public:
    HeldFlushHandle(core::SharedFile real, Gate& gate) : ForwardingFileHandle(std::move(real)), gate_(gate) {}

    core::IoResult<> flush() override {
        gate_.pass();
        return ForwardingFileHandle::flush();
    }

private:
    Gate& gate_;
};

}  // namespace

void Gate::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

// The lock is dropped before the notify, so woken waiters can take the mutex at once.
void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
    }
    changed_.notify_all();
}

bool Gate::wait_for_waiter(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waiting_ > 0; });
}

bool Gate::has_waiter() const {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
}

// An open gate lets the caller through at once; otherwise the count and notify wake
// wait_for_waiter, and the wait ends on open or after limit_, with waiting_ lowered either way.
void Gate::pass() {
    std::unique_lock lock(mutex_);
    if (!closed_) return;
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(lock, limit_, [&] { return !closed_; });
    --waiting_;
}

core::IoResult<core::SharedFile> HeldFlushFiles::create_truncate(const core::fs::path& path) {
    auto file = FaultyFiles::create_truncate(path);
    if (!file) return file;
    return std::make_shared<HeldFlushHandle>(std::move(*file), flushes);
}

// Folder syncs wait at the same gate as file flushes, so one gate holds both.
core::IoResult<> HeldFlushFiles::sync_directory(const core::fs::path& path) {
    flushes.pass();
    return FaultyFiles::sync_directory(path);
}

std::vector<ProcessEntry> HeldProcessTable::read() {
    reads.pass();
    return system_process_table().read();
}

}  // namespace hy::app::test
