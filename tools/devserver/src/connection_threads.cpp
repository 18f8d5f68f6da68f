/*
 * Grows a thread pool on demand: enqueue starts a thread only when queued jobs outnumber idle
 * threads and the cap allows it. Each worker takes jobs under the one mutex and runs them
 * unlocked, until stopping is set and the queue is empty.
 */
#include "connection_threads.hpp"

namespace hy::devserver {

void ConnectionThreads::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // E.g. with two idle threads, a third queued job starts one more thread; once stopping is
        // set, no threads are added.
        if (!stopping_ && jobs_.size() > idle_ && threads_.size() < max_threads_)
            threads_.emplace_back([this] { work(); });
    }
    ready_.notify_one();
}

void ConnectionThreads::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    ready_.notify_all();
    for (std::thread& thread : threads) thread.join();
}

void ConnectionThreads::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // stopping, and nothing left to do
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace hy::devserver
