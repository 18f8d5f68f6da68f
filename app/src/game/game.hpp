// Starting the installed game of a channel and watching it until it exits: `launch` checks the slots and the
// installed build, starts the build's own program in its install folder with the player's arguments, fills the
// game slot, tells the page ("game") and steps the window aside; a watcher thread waits for the end, empties the
// slot, logs the play time, tells the page and shows the window again.
//
// A game that runs without this launcher having started it (an earlier launcher started it, or the player started
// it from its folder) is the game running all the same: a program of the installed build that runs from the
// channel's folder. Boot and `launch` take such a game, of either channel, into the empty game slot as if it had
// been launched here, so the page shows it playing, and never start a second game beside it; its watcher waits for
// the end of every program of the build (there is no exit code to learn of a process the launcher did not start).
//
// Threads: `launch` runs on the ordered worker, `take_in_found_game` on any thread but the main loop's (both read
// the process table); the window is stepped aside through the main loop. The watchers are the application
// handle's threads; one of a started game ends when the game does (stopping the handle waits for that) and never
// ends the game, one of a found game also ends when the handle stops.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/answer.hpp"
#include "base/app.hpp"

namespace hy::app {

Outcome launch(App& app, const std::string& channel);

// A game found running and taken into the game slot; what is left is to watch it.
struct FoundGame {
    std::string channel;
    std::filesystem::path folder;
    int process = 0;
};

// Looks for a game running from the folders of `channels`, in that order, and takes the first found into the game
// slot when the slot is empty: logged, and told to the page with "game". None when the slot holds a game or none
// runs.
std::optional<FoundGame> take_in_found_game(App& app, std::span<const std::string_view> channels);
// Starts the found game's watcher.
void watch_found_game(App& app, FoundGame game);

// The exit code as the log writes it: "Some(3)", or "None" when the wait for the end failed.
std::string exit_code_text(std::optional<int> code);

}  // namespace hy::app
