// The application handle: what every command, handler and back-end thread receives to reach `AppState`, the
// desktop shell, the file system the back end uses (the one the program's `main` chose) and the back end's worker
// pools. Setup builds one per process. Threads that outlive a command (the
// job worker, the sign-in waiter, the game-exit watcher) hold it through `keep_alive`, so it lives as long as its
// last user. The pools themselves never hold it, only the tasks queued on them, so it may go on any thread.
//
// Threads: any thread. The shell's own rules apply to the calls made through `shell()`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app_state.hpp"
#include "hy/core/file_system.hpp"
#include "hy/shell/shell.hpp"
#include "worker_pool.hpp"

namespace hy::app {

class App : public std::enable_shared_from_this<App> {
public:
    App(hy::shell::Shell& shell, hy::core::FileSystem& files, AppState::Init init);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    hy::shell::Shell& shell() const { return shell_; }
    hy::core::FileSystem& files() const { return files_; }
    AppState& state() { return state_; }
    // The plain tasks (sign-in, the launcher update) and the server-bound command bodies.
    WorkerPool& tasks() { return tasks_; }
    WorkerPool& blocking() { return blocking_; }

    std::shared_ptr<App> keep_alive() { return shared_from_this(); }

    // Set when the application handle goes away; a thread that only waits (the self-test watchdog) waits on it so
    // that it never outlives the launcher by more than a moment.
    struct Ending {
        std::mutex mutex;
        std::condition_variable wake;
        bool ended = false;  // guarded by mutex
        // True when the launcher ended before `limit` passed.
        bool wait_for(std::chrono::milliseconds limit);
    };
    std::shared_ptr<Ending> ending() const { return ending_; }

private:
    hy::shell::Shell& shell_;
    hy::core::FileSystem& files_;
    AppState state_;
    std::shared_ptr<Ending> ending_ = std::make_shared<Ending>();
    WorkerPool tasks_{8};
    WorkerPool blocking_{32};
};

// Shows the window "main", leaves the minimised state and takes the focus; nothing when there is no window.
void show_main_window(hy::shell::Shell& shell);

}  // namespace hy::app
