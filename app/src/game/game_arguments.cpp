/*
 * Turns the player's window mode and extra-argument text into the game's argument list, and writes
 * such a list in the bracketed, quoted form the log shows.
 */
#include "game/game_arguments.hpp"

#include <utility>

#include "base/parsed_values.hpp"
#include "hy/core/util/white_space.hpp"

namespace hy::app {
std::vector<std::string> game_arguments(std::string_view window_mode, std::string_view extra_args) {
    std::vector<std::string> arguments;
    if (window_mode == "windowed") arguments.emplace_back("-windowed");
    if (window_mode == "fullscreen") arguments.emplace_back("-fullscreen");

    std::string current;
    bool quoted = false;
    for (std::size_t i = 0; i < extra_args.size();) {
        if (extra_args[i] == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        // Inside quotes no white space counts, so `a "b c"` gives the two arguments a and b c; a
        // run of spaces ends only one argument, since an empty one is never pushed.
        const std::size_t space = quoted ? 0 : hy::core::white_space_length(extra_args.substr(i));
        if (space == 0) {
            current += extra_args[i++];
            continue;
        }
        if (!current.empty()) arguments.push_back(std::exchange(current, {}));
        i += space;
    }
    if (!current.empty()) arguments.push_back(std::move(current));
    return arguments;
}

std::string format_argument_list(const std::vector<std::string>& arguments) {
    std::string out = "[";
    for (const std::string& argument : arguments) {
        if (out.size() > 1) out += ", ";
        out += debug_quoted(argument);
    }
    return out + "]";
}

}  // namespace hy::app
