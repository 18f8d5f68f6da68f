// An in-process piece source for the engine's tests: it serves a build's stored pieces from memory and fails
// on demand. Scripted answers for one piece are given out in order before the stored bytes are; a hook can
// run after every answer (for instance to set the job's cancel flag after K pieces).
//
// Threads: `fetch` may be called from every worker at once; scripting and counting are under one mutex, which
// is fine for tests (the benchmark has its own lock-free source).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "build_maker.hpp"
#include "hy/core/job.hpp"

namespace hy::test {

class MemorySource : public core::ChunkSource {
public:
    // Bytes given instead of the stored ones (a broken frame, wrong content).
    struct Bytes {
        std::string bytes;
    };
    using Answer = std::variant<core::FetchError, Bytes>;

    explicit MemorySource(const Build& build) : store_(build.store) {}
    MemorySource() = default;

    // Adds the pieces of another build (an update's new pieces).
    void add(const Build& build);

    // The next answers for `hash`, before it is served normally.
    void script(const std::string& hash, std::vector<Answer> answers);
    // Every fetch of any piece gives this failure from now on.
    void fail_all(core::FetchError error);
    // Called after every answer with the number of answers given so far (this one included).
    void on_answer(std::function<void(std::size_t)> hook);

    std::size_t calls() const;
    std::size_t calls(const std::string& hash) const;
    std::uint64_t bytes_served() const;

    std::expected<void, core::FetchError> fetch(std::string_view hash, std::uint64_t storedSize,
                                                std::vector<std::byte>& out) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> store_;           // guarded by mutex_
    std::map<std::string, std::deque<Answer>> scripts_;  // guarded by mutex_
    std::optional<core::FetchError> failAll_;            // guarded by mutex_
    std::map<std::string, std::size_t> calls_;           // guarded by mutex_
    std::size_t total_ = 0;                              // guarded by mutex_
    std::uint64_t served_ = 0;                           // guarded by mutex_
    std::function<void(std::size_t)> hook_;              // guarded by mutex_
};

}  // namespace hy::test
