// What the shell's handlers are bound to: the file system, the process table, the options and, once setup has run,
// the application handle. Kept apart from the public entry so that tests can reach the handle the handlers use and
// give the back end a process table of their own.
//
// Threads: the main-loop thread (setup fills it before the shell delivers anything else).
#pragma once

#include <memory>

#include "app.hpp"
#include "hy/app/launcher.hpp"

namespace hy::app {

struct LauncherCore {
    hy::core::FileSystem& files;
    LauncherOptions options;
    std::shared_ptr<App> app;
    ProcessTable* processes = &system_process_table();

    // The handle; asking before setup is a programming error that stops the program.
    App& handle() const;
};

hy::shell::Handlers handlers_for(std::shared_ptr<LauncherCore> core);

}  // namespace hy::app
