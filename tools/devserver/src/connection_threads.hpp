// The HTTP server's connection threads: the library serves each connection on one thread from accept to close,
// so a fixed number of threads is a fixed number of connections, and that many idle or slow peers would stop the
// server answering. This pool starts a thread whenever a connection finds none free, up to a maximum; beyond it,
// connections wait in line until one closes (which the connection limits keep short).
//
// Threads: `enqueue` from the listening thread, `shutdown` once when the server stops; jobs run on the pool's
// threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace hy::devserver {

class ConnectionThreads final : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::size_t max_threads) : max_threads_(max_threads) {}
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> job) override;
    // Runs every job already in line, then ends and joins every thread.
    void shutdown() override;

private:
    void work();

    const std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;  // guarded by mutex_
    std::vector<std::thread> threads_;        // guarded by mutex_
    std::size_t idle_ = 0;                    // guarded by mutex_: threads waiting for a job
    bool stopping_ = false;                   // guarded by mutex_
};

}  // namespace hy::devserver
