// The clean-up of a store: keeps the newest builds and every build a channel serves, removes the other builds,
// then every piece that neither a kept build nor a manifest in manifests/ names (a static web server serves
// those files as they are), the temporary pieces and unfinished build folders that an interrupted hy-pack left,
// and the sign-in grants that have expired. Builds are ranked by their createdAt as a time.
//
// It decides everything before it deletes anything, and refuses, changing nothing, when anything it must read to
// decide cannot be read: the channel table, a build's summary or creation time, the manifest of a build it
// keeps, a served manifest. It holds the publish lock throughout, and hy-pack holds that lock from before its
// first temporary piece until its build is published, so every temporary the clean-up sees is a leftover.
//
// Threads: any; it takes the publish lock and the store lock itself (waiting for a running hy-pack).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "hy/store/store.hpp"

namespace hy::store {

inline constexpr std::size_t kBuildsKept = 8;

struct CleanUp {
    std::vector<std::string> buildsRemoved;  // ids, newest first
    std::uint64_t bytesFreed = 0;
};

struct CleanUpError {
    bool refused = false;  // true: nothing changed; false: it failed part-way
    std::string text;      // a finished sentence
};

std::expected<CleanUp, CleanUpError> clean_up(const Store& store, std::size_t builds_kept = kBuildsKept);

}  // namespace hy::store
