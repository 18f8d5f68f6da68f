// Runs a function for every index of a range on all cores.
//
// Threads: starts its own threads and joins them before returning; `body` runs on several at once.
#pragma once

#include <cstddef>
#include <functional>

namespace hy::pack {

// Calls body(i) for every i in [0, count), on up to `threads` threads (0: one per core). Indices are handed
// out in increasing order.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body, unsigned threads = 0);

}  // namespace hy::pack
