// Starting the back end's own long-lived threads (the job worker, the progress reporter, the game-exit watcher).
// The operating system refusing a thread is a broken invariant of the launcher, not a player's error: the program
// stops with a message naming the thread instead of letting an exception escape.
//
// Threads: any thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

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

}  // namespace hy::app
