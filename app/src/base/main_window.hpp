// Bringing the launcher's window forward: what the tray, a second start, the page's "show", the end of a sign-in
// and the end of a game all do.
//
// Threads: the main-loop thread, as every call that touches the window.
#pragma once

#include "hy/shell/shell.hpp"

namespace hy::app {

// Shows the window "main", leaves the minimised state and takes the focus; nothing when there is no window.
void show_main_window(hy::shell::Shell& shell);

}  // namespace hy::app
