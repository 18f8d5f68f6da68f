// Helpers of the display tests: child processes with extra environment, files that appear, X input through
// xdotool, screenshots into the build tree's artefact folder, and waits for what a person would see.
//
// Threads: the test's own thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <nlohmann/json.hpp>

namespace hy::shell::testing {

// The time limit of a wait for what a person would see (a window, its paint, a line in a log, a process's end):
// only a hang reaches it, also on a machine loaded two or three times over and in a sanitizer build.
inline constexpr std::chrono::milliseconds kHangLimit = std::chrono::seconds(120);

// Asks `done` again and again until it answers true or `limit` has passed; answers its last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kHangLimit);

class Child {
public:
    // Starts `argv`, in a process group of its own, with the current environment plus `env` (an empty value removes
    // the variable); its standard error goes to `stderr_file` when one is given, and it starts in `cwd` when one is
    // given.
    Child(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
          const std::filesystem::path& stderr_file = {}, const std::filesystem::path& cwd = {});
    ~Child();  // kills the process if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The exit code, or none when it still runs after `limit` (a signal gives 128 + the signal).
    std::optional<int> wait(std::chrono::milliseconds limit);
    bool running();
    // Ends the process with every process it started (SIGKILL), and waits until all of them are gone.
    void kill();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Simultaneous starts of a single-instance program, once all but one have ended (or `limit` has passed): how
// many handed over (exit 0) and how many still run.
struct SettledStarts {
    int handed_over = 0;
    int running = 0;
};
SettledStarts settle(std::vector<std::unique_ptr<Child>>& starts, std::chrono::milliseconds limit = kHangLimit);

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
// The X window id of the first visible window with this exact title and at least that wide that is not one of
// `besides` (the windows there were before a step that opens a new one), or none. (The tray icon's own small window
// carries the application's name too.)
std::optional<std::string> find_window(const std::string& title, std::chrono::milliseconds limit, int min_width = 200,
                                       const std::vector<std::string>& besides = {});
// Saves the screen into the artefact folder of the build tree (as NAME.png) and answers this process's own copy.
std::filesystem::path screenshot(const std::string& name);
// How many colours a part of a screenshot shows: one where nothing is drawn yet.
long colours(const std::filesystem::path& shot, const Geometry& area);
// Lays a plain window over `area` of the screen and takes it away again. X leaves a window's old pixels on the
// screen until it draws again, and a window just mapped shows what lay under it: once covered, the area shows
// only what the windows there draw from now on. False when the display cannot be reached.
bool cover(const Geometry& area);
// Covers the window, then waits until it shows at least `enough` colours, taking screenshots named NAME: what it
// shows was drawn after the call, never a paint from before it. Answers the last screenshot taken, or none when
// the window is gone or never showed them.
std::optional<std::filesystem::path> wait_painted(const std::string& window, long enough, const std::string& name,
                                                  std::chrono::milliseconds limit = kHangLimit);
// The visible windows whose title matches this regular expression, of any size.
std::vector<std::string> visible_windows(const std::string& title_pattern = ".*");
// A menu or drop-down list that opened: a visible window marked as one that was not in `before` (a list of
// visible_windows()), or none when none came within `limit`.
std::optional<std::string> wait_menu(const std::vector<std::string>& before,
                                     std::chrono::milliseconds limit = kHangLimit);

}  // namespace hy::shell::testing
