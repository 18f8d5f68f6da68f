// The thread owner. A thread marks itself ended as its last step under the owner's lock; the next `start` joins
// the ended ones, so a long session does not gather finished threads.
#include "base/threads.hpp"

#include "hy/core/clock.hpp"

namespace hy::app {

ThreadOwner::~ThreadOwner() {
    request_stop();
    join();
}

void ThreadOwner::start(std::string what, Body body) {
    std::list<Entry> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto entry = threads_.begin(); entry != threads_.end();) {
            auto next = std::next(entry);
            if (entry->ended) ended.splice(ended.end(), threads_, entry);
            entry = next;
        }
        auto entry = threads_.emplace(threads_.end(), Entry{std::move(what), {}, false});
        // Started under the lock: the thread's last step takes it, so it never marks an entry not yet filled in.
        entry->thread = start_thread(entry->what.c_str(),
                                     [this, entry, body = std::move(body), stop = stop_.get_token()]() mutable {
                                         body(stop);
                                         body = nullptr;  // what the body held goes before the thread counts as ended
                                         std::lock_guard ending(mutex_);
                                         entry->ended = true;
                                     });
    }
    for (auto& entry : ended) entry.thread.join();
}

void ThreadOwner::request_stop() { stop_.request_stop(); }

void ThreadOwner::join() {
    for (;;) {
        std::list<Entry> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(threads_);
        }
        if (all.empty()) return;
        // The nodes keep their addresses in `all`, where their threads still mark them ended.
        for (auto& entry : all) entry.thread.join();
    }
}

std::vector<std::string> ThreadOwner::running() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& entry : threads_)
        if (!entry.ended) names.push_back(entry.what);
    return names;
}

bool wait_for_stop(const std::stop_token& stop, std::chrono::milliseconds limit) {
    return hy::core::real_clock().wait_for(limit, stop);
}

}  // namespace hy::app
