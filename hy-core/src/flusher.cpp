// Background flushing of complete files. A serial flush per file at the end of a job of many small files costs
// seconds on its own; handing each file to a few flushing threads as soon as its last piece is written overlaps
// durability with the transfer, and the transfer workers never wait for the disk to confirm.
//
// Threads: workers call `push`; the flushing threads are the only other users; `finish` runs on the job thread.
#include <system_error>

#include "engine_internal.hpp"

namespace hy::core::engine {

Flusher::Flusher(const Manifest& manifest, const Plan& plan, TransferResult& result, FileSystem& files,
                 unsigned threads)
    : manifest_(manifest), plan_(plan), result_(result), files_(files) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
        try {
            threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            break;  // with no thread at all, finishing flushes every file itself
        }
    }
}

Flusher::~Flusher() { finish(true); }

void Flusher::push(std::size_t file) {
    {
        std::lock_guard lock(mutex_);
        if (threads_.empty()) return;
        queue_.push_back(file);
    }
    wake_.notify_one();
}

void Flusher::finish(bool abandon) {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        if (abandon) queue_.clear();
    }
    wake_.notify_all();
    threads_.clear();  // joins
}

void Flusher::run() {
    while (true) {
        std::size_t file = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            file = queue_.front();
            queue_.pop_front();
        }
        // Each file is pushed once, so its result slots have this one writer.
        complete_writer(manifest_, plan_, result_, file, files_);
        result_.flushed[file] = 1;
    }
}

bool needs_flush(const Plan& plan, const TransferResult& result, std::size_t index) {
    return plan.statuses[index] != FileStatus::Present || result.written[index].load();
}

void complete_writer(const Manifest& manifest, const Plan& plan, TransferResult& result, std::size_t index,
                     FileSystem& files) {
    const bool exe = is_exe(manifest, manifest.files[index].path);
    const bool flush = needs_flush(plan, result, index);
    if (!exe && !flush) {  // nothing to do through the handle: do not open a closed one again for it
        plan.writers.done(index);
        return;
    }
    auto writer = plan.writers.get(index, files);
    auto done = writer ? complete_file(**writer, exe, flush) : IoResult<>(std::unexpected(writer.error()));
    if (!done) result.flushFailures[index] = done.error();
    plan.writers.done(index);
}

}  // namespace hy::core::engine
