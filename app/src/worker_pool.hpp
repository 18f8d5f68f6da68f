// A bounded pool of worker threads for the commands that must not run on the main loop: the server-bound command
// bodies (the blocking pool) and the plain tasks. Threads are started on demand up to the bound and end after a
// while without work; tasks beyond the bound wait in order. Stopping the pool (its destruction) drops the tasks
// still queued and lets running ones finish on their own threads, so no thread ever waits for another to end.
//
// Threads: `submit` from any thread; tasks run on the pool's threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace hy::app {

class WorkerPool {
public:
    using Task = std::move_only_function<void()>;

    explicit WorkerPool(std::size_t maxThreads, std::chrono::milliseconds idleLimit = std::chrono::seconds(30));
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the task; false (and the task dropped here) once the pool has stopped.
    bool submit(Task task);
    // True on one of this pool's threads.
    bool on_worker() const;

private:
    struct Core;
    static void work(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

}  // namespace hy::app
