// Runs one function for every index of a range on several threads: the engine's planning and finishing, hy-pack's
// cutting and hashing, the benchmarks' probes. Indices are handed out in increasing order from one atomic counter,
// each exactly once. When the system gives fewer threads than asked for, the ones it gave (and the caller) do the
// work.
//
// Threads: starts its own threads and joins them before returning; `body` runs on several at once (the caller's
// thread among them) and must not throw.
#pragma once

#include <cstddef>
#include <functional>

namespace hy::core {

// Calls body(i) for every i in [0, count) on up to `threads` threads; 0 means one per processor.
void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& body);

// The same, also telling the body which worker (0 to threads - 1) runs it, for buffers kept per worker.
void parallel_for_workers(std::size_t count, unsigned threads,
                          const std::function<void(unsigned worker, std::size_t index)>& body);

}  // namespace hy::core
