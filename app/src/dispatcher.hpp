// The back end's end of the command bridge: the table of the page's 23 commands, and how each runs. "At once"
// commands run inside the dispatcher on the main-loop thread; "task" and "pool" commands run on the back end's
// worker pools (a pool command's body on the bounded blocking pool), so the main loop never waits on the server,
// a dialog or a removal of files. "In order" commands (save_settings, start_job, launch) wait on the disk or the
// process table, so they too run off the main loop, on the one ordered worker: one after the other in the order of
// the calls, so two saves land in the order they were made and a save, a job's checks and a launch each see what
// the one before did, as if they had all run on the main loop. Every call is answered exactly once; answers made
// off the main loop are posted back to it, those of the ordered worker in the order of the calls. A command that
// starts a thread starts it only once its answer is on its way, so the page hears the answer before the thread's
// events.
//
// Threads: `invoke_handler` on the main-loop thread.
#pragma once

#include "app.hpp"
#include "hy/shell/shell.hpp"

namespace hy::app {

// False for a name outside the table (the call is left unanswered for the shell to reject with
// "Command {} not found"); true once the call has been answered or its task started.
bool invoke_handler(App& app, hy::shell::Call& call);

}  // namespace hy::app
