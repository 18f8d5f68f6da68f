/*
 * Runs a body over indices 0 to count-1 on threads that each take the next index from one shared
 * atomic counter, so no index runs twice. The caller works as worker 0, and the jthreads join when
 * the pool goes out of scope.
 */
#include "hy/core/util/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace hy::core {

void parallel_for_workers(std::size_t count, unsigned threads,
                          const std::function<void(unsigned worker, std::size_t index)>& body) {
    // Zero asks for one thread per processor, and never fewer than one.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // There are never more workers than items; with a count of 0, run(0) returns at once.
    const auto wanted = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    std::atomic<std::size_t> next{0};
    auto run = [&](unsigned worker) {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(worker, i);
    };
    std::vector<std::jthread> pool;
    pool.reserve(wanted);
    for (unsigned worker = 1; worker < wanted; ++worker) {
        try {
            pool.emplace_back(run, worker);
        } catch (const std::system_error&) {
            break;  // run with the threads the system gave
        }
    }
    run(0);
}

void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& body) {
    parallel_for_workers(count, threads, [&](unsigned, std::size_t i) { body(i); });
}

// If no thread can be started, the body runs here, before the constructor returns.
SideTask::SideTask(const std::function<void()>& body) {
    try {
        thread_ = std::jthread(body);
    } catch (const std::system_error&) {
        body();
    }
}

}  // namespace hy::core
