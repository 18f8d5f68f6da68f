// The application handle: what every command, handler and back-end thread receives to reach `AppState`, the
// desktop shell, the file system and the process table the back end uses (the ones the program's `main` chose), the
// back end's worker pools and the owner of its other threads. Setup builds one per process and the launcher's handlers
// hold it; the back end's threads only borrow it, which is safe because the handle owns them all: `stop` (and the
// destruction) asks the pools and the threads to stop and waits for every one of them before anything of the state
// goes. The program never gets there: when its main loop ends, the process ends under its threads at once. Tests do,
// and then know that no thread is left behind.
//
// Threads: any thread; `stop` (and the destruction) never on one of the handle's own threads, which would wait for
// itself. The shell's own rules apply to the calls made through `shell()`.
#pragma once

#include <memory>

#include "app_state.hpp"
#include "hy/core/file_system.hpp"
#include "hy/shell/shell.hpp"
#include "library/process_table.hpp"
#include "threads.hpp"
#include "worker_pool.hpp"

namespace hy::app {

class App : public std::enable_shared_from_this<App> {
public:
    App(hy::shell::Shell& shell, hy::core::FileSystem& files, ProcessTable& processes, AppState::Init init);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    hy::shell::Shell& shell() const { return shell_; }
    hy::core::FileSystem& files() const { return files_; }
    ProcessTable& processes() const { return processes_; }
    AppState& state() { return state_; }
    // The plain tasks (sign-in, the launcher update) and the server-bound command bodies.
    WorkerPool& tasks() { return tasks_; }
    WorkerPool& blocking() { return blocking_; }
    // One thread that runs, one after the other in the order they came, the commands whose checks and effects must
    // follow each other as the page sent them but whose work may not wait on the main loop: a save of the settings
    // (flushed to the disk), `start_job` and `launch` (which read the process table).
    WorkerPool& ordered() { return ordered_; }
    // The job worker, the sign-in waiter, the game-exit watcher and the self-test watchdog.
    ThreadOwner& threads() { return threads_; }

    // Ends every back-end thread and returns when they have all ended: the pools drop their queued tasks and
    // finish the running ones, the job stops as cancelled, the sign-in waiter ends as cancelled, the watchdog at
    // once, and the game-exit watcher when the game ends. Nothing started afterwards runs on the pools.
    void stop();

private:
    hy::shell::Shell& shell_;
    hy::core::FileSystem& files_;
    ProcessTable& processes_;
    AppState state_;
    WorkerPool tasks_{8};
    WorkerPool blocking_{32};
    WorkerPool ordered_{1};
    ThreadOwner threads_;
};

// Shows the window "main", leaves the minimised state and takes the focus; nothing when there is no window.
void show_main_window(hy::shell::Shell& shell);

}  // namespace hy::app
