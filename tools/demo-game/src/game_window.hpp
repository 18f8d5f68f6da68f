// The demo game's one window: the game's name, its build, the arguments it was started with and its working
// folder, on a dark surface. GTK main thread only.
#pragma once

#include "game_start.hpp"

namespace hy::demo {

// Opens the display, shows the window and runs until it is closed (the close button, Escape, Ctrl+Q, "Quit",
// SIGTERM or SIGINT). Answers 0, or 1 when there is no display to open.
int run_game_window(int& argc, char**& argv, const GameStart& start);

}  // namespace hy::demo
