// A bounded pool of worker threads for the commands that must not run on the main loop: the application handle
// keeps one for the command bodies that wait, one for the launcher's own tasks and one of a single thread for the
// commands that run in order. Threads are started on demand up to the bound and end after a
// while without work; tasks beyond the bound wait in order. The pool owns its threads: `stop` drops the tasks still
// queued and refuses new ones, `join` waits for the running ones to finish and every thread to end, and the
// destruction does both.
//
// Threads: `submit` and `stop` from any thread; tasks run on the pool's threads. `join` (and the destruction) from
// any thread but the pool's own.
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
    // Drops the queued tasks (outside the lock: a dropped task may answer its call as it goes) and refuses new ones.
    void stop();
    // Waits until every thread of the pool has ended; the running tasks finish first.
    void join();
    // True on one of this pool's threads.
    bool on_worker() const;

private:
    struct Core;
    void work();
    std::unique_ptr<Core> core_;
};

}  // namespace hy::app
