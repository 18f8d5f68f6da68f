// Slow parts of the machine, held by the test: a gate a thread waits at while the test holds it closed, a file
// system whose flushes wait at one (as a slow disk's do, however long the test likes), and a process table whose
// reads wait at one. The test sees who waits and lets them go; nothing depends on how long anything takes.
//
// A gate left closed opens by itself after its limit, so that a wait on the test's own thread (the code under test
// flushing on the main loop, which is the test's thread) ends and the test fails instead of hanging.
//
// Threads: `pass` on any thread; the rest on the test's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "faulty_files.hpp"
#include "library/process_table.hpp"

namespace hy::app::test {

class Gate {
public:
    explicit Gate(std::chrono::milliseconds limit = std::chrono::seconds(30)) : limit_(limit) {}

    void close();
    void open();
    // Until a thread waits at the closed gate; false when none came within `limit`.
    bool wait_for_waiter(std::chrono::milliseconds limit = std::chrono::seconds(30));
    bool has_waiter() const;
    // Waits while the gate is closed, up to the gate's own limit.
    void pass();

private:
    std::chrono::milliseconds limit_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;  // guarded by mutex_
    int waiting_ = 0;      // guarded by mutex_
};

// The fault-injecting file system, with every flush of a file it writes anew (a saved record's) and of a folder
// waiting at `flushes`.
class HeldFlushFiles : public hy::test::FaultyFiles {
public:
    Gate flushes;

    core::IoResult<core::SharedFile> create_truncate(const core::fs::path& path) override;
    core::IoResult<> sync_directory(const core::fs::path& path) override;
};

// The system's process table, with every read waiting at `reads`.
class HeldProcessTable : public ProcessTable {
public:
    Gate reads;

    int self() const override { return system_process_table().self(); }
    std::vector<ProcessEntry> read() override;
    bool wait_for_end(int id, std::stop_token stop) override {
        return system_process_table().wait_for_end(id, std::move(stop));
    }
};

}  // namespace hy::app::test
