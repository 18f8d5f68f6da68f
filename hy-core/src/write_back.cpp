// Asking the disk to start on complete files while the transfer goes on. Without it the job's one flush at the
// end finds every byte of the install still waiting to be written; with the request made on the workers
// instead, a worker would wait whenever the disk's queue is full.
//
// Threads: workers call `push`; its own threads are the only other users; `stop` runs on the job thread.
#include <system_error>

#include "engine_internal.hpp"

namespace hy::core::engine {

WriteBack::WriteBack(const Plan& plan, FileSystem& files, unsigned threads) : plan_(plan), files_(files) {
    for (unsigned i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    // With no thread at all, the flush at the end does all the work, as it would without this.
    if (threads_.empty()) closing_ = true;
}

WriteBack::~WriteBack() { stop(); }

void WriteBack::push(std::size_t file) {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;  // the flush at the end covers it all the same
        queue_.push_back(file);
    }
    pushes_.fetch_add(1);
    pushes_.notify_one();  // a wake-up at most; it never waits for anyone
}

void WriteBack::stop() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        queue_.clear();
    }
    pushes_.fetch_add(1);
    pushes_.notify_all();
    threads_.clear();  // joins
}

void WriteBack::run() {
    while (true) {
        // Read before looking at the queue: a push after this changes the counter, so the wait below returns.
        const std::uint32_t seen = pushes_.load();
        std::optional<std::size_t> file;
        {
            std::lock_guard lock(mutex_);
            if (!queue_.empty()) {
                file = queue_.front();
                queue_.pop_front();
            } else if (closing_) {
                return;
            }
        }
        if (!file) {
            pushes_.wait(seen);
            continue;
        }
        // Read-only is enough to ask; a file that cannot be opened now is left to the flush at the end.
        if (auto opened = files_.open_read(plan_.writers.path(*file))) (*opened)->start_write_back();
    }
}

}  // namespace hy::core::engine
