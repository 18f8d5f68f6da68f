// What the demo game shows about how it was started: its arguments, its working folder and the build it belongs
// to. Gathered once on the main thread before the window exists; plain values, no GTK.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hy::demo {

struct GameStart {
    std::vector<std::string> arguments;   // without the program's own name
    std::string workingFolder;            // or why it could not be read
    std::filesystem::path programFolder;  // empty when the running program cannot be found
    std::string build;                    // the first line of build-info.txt beside the program, or empty
};

GameStart read_game_start(int argc, char** argv);

// The first line of a short text file, without surrounding white space; empty when the file cannot be read.
std::string read_first_line(const std::filesystem::path& file);

}  // namespace hy::demo
