// Reading how the game was started (see game_start.hpp).
#include "game_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <system_error>

namespace hy::demo {

// Opens the file directly and reads it once into a 256-byte buffer, so only the first 256 bytes
// are looked at. If opening fails, or if the read gives an error or nothing, the answer is empty.
// Otherwise the text is cut at the first newline and trimmed of spaces, tabs and carriage returns.
// For example, "  1.4.2\r\nextra" becomes "1.4.2", and a line of only blanks becomes empty.
std::string read_first_line(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    // The file holds one short line; more than this is not a build label.
    std::array<char, 256> buffer{};
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    if (got <= 0) return {};
    std::string text(buffer.data(), static_cast<std::size_t>(got));
    text = text.substr(0, text.find('\n'));
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

GameStart read_game_start(int argc, char** argv) {
    GameStart start;
    // Starts at index 1 so the program's own name is skipped. This runs before GTK strips its own
    // options from argv, so those options also show up as arguments.
    for (int i = 1; i < argc; ++i) start.arguments.emplace_back(argv[i]);

    std::error_code error;
    const auto cwd = std::filesystem::current_path(error);
    start.workingFolder = error ? "(unreadable: " + error.message() + ")" : cwd.string();

    // The /proc/self/exe link gives the running program's path, whatever the working folder is.
    // When it cannot be read, programFolder and build stay empty.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        start.programFolder = program.parent_path();
        start.build = read_first_line(start.programFolder / "build-info.txt");
    }
    return start;
}

}  // namespace hy::demo
