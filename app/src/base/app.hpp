// The application handle: what every command, handler and back-end thread receives to reach `AppState`, the
// desktop shell, the file system and the process table the back end uses (the ones the program's `main` chose), the
// back end's three worker pools (for the command bodies that wait, for the launcher's own tasks, and for the
// commands that run in order) and the owner of its other threads. Setup builds one per process and the launcher's
// handlers hold it; the back end's threads only borrow it, which is safe because the handle owns them all: `stop` (and
// the destruction) asks the pools and the threads to stop and waits for every one of them before anything of the state
// goes. The program never gets there: when its main loop ends, the process ends under its threads at once. Tests do,
// and then know that no thread is left behind.
//
// Threads: any thread; `stop` (and the destruction) never on one of the handle's own threads, which would wait for
// itself. The shell's own rules apply to the calls made through `shell()`.
#pragma once

#include <memory>

#include "base/app_state.hpp"
#include "base/process_table.hpp"
#include "base/threads.hpp"
#include "base/worker_pool.hpp"
#include "hy/core/file_system.hpp"
#include "hy/shell/shell.hpp"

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
    // The bodies of the commands that wait on the launcher server, on the folder dialog or on a removal of files;
    // bounded, so a page that asks too much queues its calls instead of starting a thread for each.
    WorkerPool& waiting() { return waiting_; }
    // The launcher's own tasks: beginning a sign-in in the browser, checking for and installing its own update.
    // Kept apart from the waiting pool, so that a sign-in or an update never queues behind the page's waiting calls.
    WorkerPool& launcher_tasks() { return launcherTasks_; }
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
    WorkerPool launcherTasks_{8};
    WorkerPool waiting_{32};
    WorkerPool ordered_{1};
    ThreadOwner threads_;
};

}  // namespace hy::app
