// The back end's own threads and their one owner. `start_thread` starts a thread whose starter joins it itself
// (the job worker's progress reporter). `ThreadOwner` holds the threads that outlive the command that started them
// (the job worker, the sign-in waiter, the game-exit watcher, the self-test watchdog): it knows which of them still
// run, asks them all to stop through one stop token, and waits for them. A thread honours the token where its work
// can be cut short; the others (the game-exit watcher waits for the game) end by their own wait, and joining waits
// for that. The program itself never joins: when its main loop ends, the process ends under its threads.
//
// The operating system refusing a thread is a broken invariant of the launcher, not a player's error: the program
// stops with a message naming the thread instead of letting an exception escape.
//
// Threads: `start_thread` and every `ThreadOwner` call from any thread, except that `join` (and the destruction)
// must not run on one of the owner's own threads, which would wait for itself.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace hy::app {

template <class F>
std::thread start_thread(const char* what, F&& body) {
    try {
        return std::thread(std::forward<F>(body));
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "could not start %s: %s\n", what, error.what());
        std::abort();
    }
}

class ThreadOwner {
public:
    using Body = std::move_only_function<void(std::stop_token)>;

    ThreadOwner() = default;
    // Asks every thread to stop and waits for them.
    ~ThreadOwner();
    ThreadOwner(const ThreadOwner&) = delete;
    ThreadOwner& operator=(const ThreadOwner&) = delete;

    // Runs `body` on a thread of its own, named `what`. A thread started after `request_stop` still runs, with its
    // token already stopped, so that whatever its starter filled in (a slot, an answer) is still ended by it.
    void start(std::string what, Body body);
    // Stops the token every thread was given; returns at once.
    void request_stop();
    // Waits for every thread started, those started while it waits included.
    void join();
    // The names of the threads whose body has not returned, in the order they started.
    std::vector<std::string> running() const;

private:
    struct Entry {
        std::string what;
        std::thread thread;
        bool ended = false;  // guarded by mutex_
    };

    mutable std::mutex mutex_;
    std::stop_source stop_;
    std::list<Entry> threads_;  // guarded by mutex_; every thread not yet joined
};

// Waits `limit` on the real clock or until `stop` is requested; true when it was requested.
bool wait_for_stop(const std::stop_token& stop, std::chrono::milliseconds limit);

}  // namespace hy::app
