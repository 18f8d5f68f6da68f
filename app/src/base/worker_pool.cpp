// A thread that leaves its loop moves its own handle to the ended list under the lock as its last step; `submit`
// joins the ended ones, and `join` waits until none is left running.
#include "base/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace hy::app {

struct WorkerPool::Core {
    std::mutex mutex;
    std::condition_variable wake;         // a task queued, or the pool stopping
    std::condition_variable ended;        // a thread left its loop
    std::deque<Task> tasks;               // guarded by mutex
    std::list<std::thread> threads;       // guarded by mutex; the threads in their loop
    std::list<std::thread> endedThreads;  // guarded by mutex; left their loop, not yet joined
    std::size_t idle = 0;                 // guarded by mutex
    bool stopping = false;                // guarded by mutex
    std::size_t maxThreads;
    std::chrono::milliseconds idleLimit;
};

namespace {
thread_local const void* currentPool = nullptr;

void join_all(std::list<std::thread>& threads) {
    for (auto& thread : threads) thread.join();
}
}  // namespace

WorkerPool::WorkerPool(std::size_t maxThreads, std::chrono::milliseconds idleLimit) : core_(std::make_unique<Core>()) {
    core_->maxThreads = maxThreads == 0 ? 1 : maxThreads;
    core_->idleLimit = idleLimit;
}

WorkerPool::~WorkerPool() {
    stop();
    join();
}

void WorkerPool::stop() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
        dropped.swap(core_->tasks);
    }
    core_->wake.notify_all();
}

void WorkerPool::join() {
    std::list<std::thread> ended;
    {
        std::unique_lock lock(core_->mutex);
        core_->ended.wait(lock, [&] { return core_->threads.empty(); });
        ended.swap(core_->endedThreads);
    }
    join_all(ended);
}

bool WorkerPool::submit(Task task) {
    std::list<std::thread> ended;
    {
        std::lock_guard lock(core_->mutex);
        if (core_->stopping) return false;
        core_->tasks.push_back(std::move(task));
        ended.swap(core_->endedThreads);
        if (core_->idle == 0 && core_->threads.size() < core_->maxThreads)
            // Started under the lock: the thread's last step takes it to find its own handle in the list.
            core_->threads.emplace_back([this] { work(); });
        else
            core_->wake.notify_one();
    }
    join_all(ended);
    return true;
}

bool WorkerPool::on_worker() const { return currentPool == core_.get(); }

void WorkerPool::work() {
    Core& core = *core_;
    currentPool = &core;
    std::unique_lock lock(core.mutex);
    for (;;) {
        ++core.idle;
        const bool woken =
            core.wake.wait_for(lock, core.idleLimit, [&] { return core.stopping || !core.tasks.empty(); });
        --core.idle;
        if (core.tasks.empty() && (core.stopping || !woken)) break;
        Task task = std::move(core.tasks.front());
        core.tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // whatever the task held is released before the lock is taken again
        lock.lock();
    }
    const auto self = std::this_thread::get_id();
    for (auto thread = core.threads.begin(); thread != core.threads.end(); ++thread) {
        if (thread->get_id() != self) continue;
        core.endedThreads.splice(core.endedThreads.end(), core.threads, thread);
        break;
    }
    core.ended.notify_all();
}

}  // namespace hy::app
