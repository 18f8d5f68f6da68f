// Runs one function for every index of a range on several threads: the engine's planning and finishing, hy-pack's
// cutting and hashing, the benchmarks' probes. Indices are handed out in increasing order from one atomic counter,
// each exactly once. When the system gives fewer threads than asked for, the ones it gave (and the caller) do the
// work. `SideTask` runs one function beside the caller, for work that need not hold the caller up.
//
// Threads: starts its own threads and joins them before returning (a `SideTask` when waited for or destroyed);
// `body` runs on several at once (the caller's thread among them) and must not throw.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace hy::core {

// Calls body(i) for every i in [0, count) on up to `threads` threads; 0 means one per processor.
void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& body);

// The same, also telling the body which worker (0 to threads - 1) runs it, for buffers kept per worker.
void parallel_for_workers(std::size_t count, unsigned threads,
                          const std::function<void(unsigned worker, std::size_t index)>& body);

// Starts `body` on a thread of its own and lets the caller go on; `wait` (or the destructor) waits for it. When
// the system gives no thread, `body` has run by the time the constructor returns.
class SideTask {
public:
    explicit SideTask(const std::function<void()>& body);
    void wait() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::jthread thread_;
};

}  // namespace hy::core
