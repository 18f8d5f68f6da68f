/*
 * Runs body for each index on a pool of threads plus the calling thread, all pulling indices from
 * one shared atomic counter until it passes count.
 */
#include "parallel.hpp"

#include <atomic>
#include <thread>
#include <vector>

namespace hy::pack {

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body, unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    if (threads > count) threads = static_cast<unsigned>(count);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) body(i);
    };
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    // The calling thread works too; the jthreads join when pool is destroyed at return.
    work();
}

}  // namespace hy::pack
