// The pool's threads share one queue; each holds the queue's state alive, so they may outlive the pool object.
#include "worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace hy::app {

struct WorkerPool::Core {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;   // guarded by mutex
    std::size_t threads = 0;  // guarded by mutex
    std::size_t idle = 0;     // guarded by mutex
    bool stopping = false;    // guarded by mutex
    std::size_t maxThreads;
    std::chrono::milliseconds idleLimit;
};

namespace {
thread_local const void* currentPool = nullptr;
}

WorkerPool::WorkerPool(std::size_t maxThreads, std::chrono::milliseconds idleLimit) : core_(std::make_shared<Core>()) {
    core_->maxThreads = maxThreads == 0 ? 1 : maxThreads;
    core_->idleLimit = idleLimit;
}

WorkerPool::~WorkerPool() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
        dropped.swap(core_->tasks);
    }
    core_->wake.notify_all();
    // `dropped` goes here, outside the lock: a dropped task may answer its call as it goes.
}

bool WorkerPool::submit(Task task) {
    bool start = false;
    {
        std::lock_guard lock(core_->mutex);
        if (core_->stopping) return false;
        core_->tasks.push_back(std::move(task));
        if (core_->idle == 0 && core_->threads < core_->maxThreads) {
            ++core_->threads;
            start = true;
        }
    }
    if (start)
        std::thread(work, core_).detach();
    else
        core_->wake.notify_one();
    return true;
}

bool WorkerPool::on_worker() const { return currentPool == core_.get(); }

void WorkerPool::work(std::shared_ptr<Core> core) {
    currentPool = core.get();
    std::unique_lock lock(core->mutex);
    for (;;) {
        ++core->idle;
        const bool woken =
            core->wake.wait_for(lock, core->idleLimit, [&] { return core->stopping || !core->tasks.empty(); });
        --core->idle;
        if (core->tasks.empty() && (core->stopping || !woken)) break;
        Task task = std::move(core->tasks.front());
        core->tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // whatever the task held is released before the lock is taken again
        lock.lock();
    }
    --core->threads;
}

}  // namespace hy::app
