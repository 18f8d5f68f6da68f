/*
 * Serves pieces from memory by name: each fetch takes, in order, the next scripted answer for its
 * name, the failure set by fail_all, the stored bytes, or a missing-chunk error. It counts calls
 * per name and in total, counts the bytes served, and runs the on_answer hook after releasing the
 * lock.
 */
#include "memory_source.hpp"

#include <cstring>

namespace hy::test {

void MemorySource::add(const Build& build) {
    std::lock_guard lock(mutex_);
    // insert keeps the bytes of a name that is already stored, so a second build sharing a piece
    // does not replace them.
    store_.insert(build.store.begin(), build.store.end());
}

void MemorySource::script(const std::string& hash, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    // Answers are appended to any already queued for the name, and each one is used by a single
    // fetch.
    auto& queue = scripts_[hash];
    for (Answer& answer : answers) queue.push_back(std::move(answer));
}

void MemorySource::fail_all(core::FetchError error) {
    std::lock_guard lock(mutex_);
    failAll_ = std::move(error);
}

void MemorySource::on_answer(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::size_t MemorySource::calls() const {
    std::lock_guard lock(mutex_);
    return total_;
}

std::size_t MemorySource::calls(const std::string& hash) const {
    std::lock_guard lock(mutex_);
    const auto it = calls_.find(hash);
    return it == calls_.end() ? 0 : it->second;
}

std::uint64_t MemorySource::bytes_served() const {
    std::lock_guard lock(mutex_);
    return served_;
}

std::expected<void, core::FetchError> MemorySource::fetch(std::string_view hash, std::uint64_t,
                                                          std::vector<std::byte>& out) {
    std::function<void(std::size_t)> hook;
    std::size_t count = 0;
    std::expected<void, core::FetchError> result;
    {
        std::lock_guard lock(mutex_);
        const std::string name(hash);
        ++calls_[name];
        // Calls count whether they succeed or fail; the hook gets this running total, so the fifth
        // fetch passes 5.
        count = ++total_;
        hook = hook_;
        std::optional<Answer> answer;
        if (auto it = scripts_.find(name); it != scripts_.end() && !it->second.empty()) {
            answer = std::move(it->second.front());
            it->second.pop_front();
        } else if (failAll_) {
            answer = *failAll_;
        } else if (auto piece = store_.find(name); piece != store_.end()) {
            answer = Bytes{piece->second};
        } else {
            answer = core::FetchError{core::FetchError::MissingChunk{}};
        }
        if (auto* error = std::get_if<core::FetchError>(&*answer)) {
            result = std::unexpected(*error);
        } else {
            const std::string& bytes = std::get<Bytes>(*answer).bytes;
            out.resize(bytes.size());
            std::memcpy(out.data(), bytes.data(), bytes.size());
            // Only successful answers add to the bytes served, counted as stored; on an error, out
            // is left unchanged.
            served_ += bytes.size();
        }
    }
    if (hook) hook(count);
    return result;
}

}  // namespace hy::test
