// The game's command line: the flag of the player's window mode, then the player's extra arguments cut at white
// space outside double quotes; and the list written the way the log shows it.
//
// Threads: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hy::app {

// "-windowed" or "-fullscreen" for those modes (none for "game" or anything else), then `extra_args` cut into
// arguments: a double quote switches the quoted state and is dropped, Unicode white space outside quotes ends an
// argument, empty arguments are never made, a quote left open runs to the end, and there is no escape character.
std::vector<std::string> game_arguments(std::string_view window_mode, std::string_view extra_args);

// ["-windowed", "-res=1920 1080"]: each argument in double quotes with backslash escapes; [] when empty.
std::string format_argument_list(const std::vector<std::string>& arguments);

}  // namespace hy::app
