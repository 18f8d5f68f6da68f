// Bringing the window forward.
#include "base/main_window.hpp"

namespace hy::app {

void show_main_window(hy::shell::Shell& shell) {
    if (!shell.has_main_window()) return;
    shell.show_window();
    shell.unminimize_window();
    shell.focus_window();
}

}  // namespace hy::app
