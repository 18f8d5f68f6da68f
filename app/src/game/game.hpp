// Starting the installed game of a channel and watching it until it exits: `launch` checks the slots and the
// installed build, starts the build's own program in its install folder with the player's arguments, fills the
// game slot, tells the page ("game") and steps the window aside; a watcher thread waits for the end, empties the
// slot, logs the play time, tells the page and shows the window again.
//
// Threads: `launch` runs on the main-loop thread. The watcher is the application handle's thread; it ends when the
// game does (stopping the handle waits for that), and never ends the game.
#pragma once

#include <optional>
#include <string>

#include "answer.hpp"
#include "app.hpp"

namespace hy::app {

Answer launch(App& app, const std::string& channel);

// The exit code as the log writes it: "Some(3)", or "None" when the wait for the end failed.
std::string exit_code_text(std::optional<int> code);

}  // namespace hy::app
