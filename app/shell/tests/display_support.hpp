// Helpers of the display tests: child processes with extra environment, files that appear, X input through
// xdotool, screenshots into the build tree's artefact folder.
//
// Threads: the test's own thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <nlohmann/json.hpp>

namespace hy::shell::testing {

class Child {
public:
    // Starts `argv` with the current environment plus `env` (an empty value removes the variable); its standard
    // error goes to `stderr_file` when one is given, and it starts in `cwd` when one is given.
    Child(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
          const std::filesystem::path& stderr_file = {}, const std::filesystem::path& cwd = {});
    ~Child();  // kills the process if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The exit code, or none when it still runs after `limit` (a signal gives 128 + the signal).
    std::optional<int> wait(std::chrono::milliseconds limit);
    bool running();
    void kill();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Simultaneous starts of a single-instance program, once they have settled: how many handed over (exit 0) and
// how many still run.
struct SettledStarts {
    int handed_over = 0;
    int running = 0;
};
SettledStarts settle(std::vector<std::unique_ptr<Child>>& starts, std::chrono::milliseconds limit);

// Waits until `path` exists and holds text that `ready` accepts.
std::optional<std::string> wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit,
                                         bool (*ready)(const std::string&) = nullptr);
std::string read_text(const std::filesystem::path& path);

// Runs a shell command line and answers its standard output (trailing new lines removed) and exit code.
struct CommandResult {
    int code = -1;
    std::string out;
};
CommandResult run_command(const std::string& command_line);

// A temporary folder removed at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Geometry> window_geometry(const std::string& window);
// The X window id of the first visible window with this exact title and at least that wide, or none. (The tray
// icon's own small window carries the application's name too.)
std::optional<std::string> find_window(const std::string& title, std::chrono::milliseconds limit, int min_width = 200);
// Saves the screen into the artefact folder of the build tree (as NAME.png) and answers this process's own copy.
std::filesystem::path screenshot(const std::string& name);

}  // namespace hy::shell::testing
