/*
 * Test helpers that drive an X display from outside: they start programs as children, poll for
 * windows, files and colours, and take screenshots. Each child starts in its own process group,
 * and kill() ends that group plus every descendant found in /proc. xdotool, xprop and ImageMagick
 * are reached through run_command's shell pipe. wait_until is the polling loop under find_window,
 * wait_menu and wait_painted. Child::wait caches the reaped status, so running(), settle and kill
 * can all ask for it without reaping twice.
 */
#include "display_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Last: Xlib defines short macros (None, Status, True...).
#include <X11/Xlib.h>

// The process's own environment, which the Child constructor copies before adding its overrides.
extern char** environ;

namespace hy::shell::testing {

namespace fs = std::filesystem;

// done is asked before the deadline is checked, so a limit of 0 asks exactly once. Between asks it
// sleeps 50 ms.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The merged map is ordered by key, so the child's environment is sorted. An override replaces an
// inherited value, and an empty one drops it: {"DISPLAY", ""} starts the child with no DISPLAY.
Child::Child(std::vector<std::string> argv, std::map<std::string, std::string> env, const fs::path& stderr_file,
             const fs::path& cwd) {
    std::map<std::string, std::string> merged;
    for (char** at = environ; *at; ++at) {
        std::string entry = *at;
        const auto equals = entry.find('=');
        if (equals != std::string::npos) merged[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    for (auto& [key, value] : env) {
        if (value.empty())
            merged.erase(key);
        else
            merged[key] = value;
    }
    std::vector<std::string> entries;
    for (auto& [key, value] : merged) entries.push_back(key + "=" + value);
    std::vector<char*> envp, args;
    // envp and args point into entries and argv, which live until posix_spawn has copied them at
    // the end of this constructor.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error is opened as descriptor 2, truncated, with mode 0644.
    if (!stderr_file.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // A process group of its own, so that what it starts without leaving the group ends with it (kill()).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // args[0] is used as a path, with no PATH search. On failure pid_ is -1: wait answers none,
    // running is false and kill does nothing.
    if (::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
    if (running()) kill();
}

// Once a status is cached it is answered again without calling waitpid, so the pid is reaped only
// once. While the child runs, waitpid is polled without blocking every 10 ms.
std::optional<int> Child::wait(std::chrono::milliseconds limit) {
    if (status_ || pid_ < 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Exit 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A zero-limit wait reaps a child that has just ended, so this call also caches its status.
bool Child::running() { return pid_ > 0 && !wait(std::chrono::milliseconds(0)); }

namespace {

// The processes below `root` now, from each one's parent in /proc.
std::vector<pid_t> descendants(pid_t root) {
    // A snapshot of pid to parent pid for every numeric entry in /proc; processes started after
    // the scan are not in it.
    std::map<pid_t, pid_t> parents;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // "pid (name) state ppid ...": the name may hold anything, so the fields are read after its last ')'.
        const std::string stat = read_text(entry.path() / "stat");
        // The fields after the name are read from after its last ')', so a name holding ')' or
        // spaces cannot shift them.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        // After the name come the state, then the parent pid.
        if (fields >> state >> parent) parents[static_cast<pid_t>(std::stol(name))] = parent;
    }
    std::vector<pid_t> below;
    // Breadth-first over the parent map. With root 100, 101 under 100 and 102 under 101, the
    // levels are {101} then {102}, and below is {101, 102}.
    for (std::vector<pid_t> level{root}; !level.empty();) {
        std::vector<pid_t> next;
        for (const auto& [pid, parent] : parents)
            if (std::find(level.begin(), level.end(), parent) != level.end()) next.push_back(pid);
        below.insert(below.end(), next.begin(), next.end());
        level = std::move(next);
    }
    return below;
}

// Signal 0 only tests for existence. ESRCH means no such process, or no such group when pid is
// negative. A zombie still counts as present.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

// The program goes with what it started: its web and network processes, a game, a file manager an opener started.
// Those below it are found before it ends (after, they belong to whoever adopts them); those of its group that
// left it earlier are reached through the group. Each is waited for until it is gone, not only signalled, so that
// nothing of it still writes into the test's folders when the test goes on.
void Child::kill() {
    // Descendants are gathered before any signal is sent, while they still have pid_ as an
    // ancestor.
    if (pid_ <= 0 || status_) return;
    const std::vector<pid_t> below = descendants(pid_);
    ::kill(-pid_, SIGKILL);
    for (const pid_t pid : below) ::kill(pid, SIGKILL);
    // Reaping the group leader lets its pid stop existing, which the check below needs.
    wait(kHangLimit);
    wait_until([&] { return gone(-pid_) && std::all_of(below.begin(), below.end(), gone); });
}

// running() reaps each start that has ended, so the exit codes read next are cached ones. A start
// that exited nonzero or by a signal counts in neither field. Six starts where five exit 0 and one
// stays give {5, 1}.
SettledStarts settle(std::vector<std::unique_ptr<Child>>& starts, std::chrono::milliseconds limit) {
    const auto running = [&] {
        int n = 0;
        for (auto& start : starts) n += start->running() ? 1 : 0;
        return n;
    };
    wait_until([&] { return running() <= 1; }, limit);
    SettledStarts settled;
    for (auto& start : starts) settled.handed_over += start->wait(std::chrono::milliseconds(0)) == 0 ? 1 : 0;
    settled.running = running();
    return settled;
}

// A file that cannot be opened gives an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// With no ready check any text passes, even an empty file. It polls every 20 ms and answers the
// text that passed.
std::optional<std::string> wait_for_file(const fs::path& path, std::chrono::milliseconds limit,
                                         bool (*ready)(const std::string&)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::error_code error;
        if (fs::exists(path, error)) {
            std::string text = read_text(path);
            if (!ready || ready(text)) return text;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Only standard output is captured. A failed popen gives code -1 and no text, and so does a shell
// that ended by a signal.
CommandResult run_command(const std::string& command_line) {
    CommandResult result;
    FILE* pipe = ::popen(command_line.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    const int status = ::pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == '\r')) result.out.pop_back();
    return result;
}

// mkdtemp fills in the XXXXXX inside pattern itself, so pattern then names the folder it made. On
// failure path_ stays empty and the destructor removes nothing.
TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "hy-display-test.XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

TempFolder::~TempFolder() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
}

std::vector<std::string> visible_windows(const std::string& title_pattern) {
    // The pattern is anchored at both ends, so "Halcyra" matches only that whole title. xdotool
    // prints one window id per line.
    auto found = run_command("xdotool search --onlyvisible --name '^" + title_pattern + "$' 2>/dev/null");
    std::vector<std::string> windows;
    std::istringstream ids(found.out);
    for (std::string id; std::getline(ids, id);) windows.push_back(id);
    return windows;
}

std::optional<std::string> find_window(const std::string& title, std::chrono::milliseconds limit, int min_width,
                                       const std::vector<std::string>& besides) {
    std::optional<std::string> found;
    wait_until(
        [&] {
            // Every visible match is checked, and found keeps the last id in xdotool's order that
            // is not listed in besides and is at least min_width wide.
            for (const auto& id : visible_windows(title)) {
                if (std::find(besides.begin(), besides.end(), id) != besides.end()) continue;
                auto geometry = window_geometry(id);
                if (geometry && geometry->width >= min_width) found = id;
            }
            return found.has_value();
        },
        limit);
    return found;
}

std::optional<std::string> wait_menu(const std::vector<std::string>& before, std::chrono::milliseconds limit) {
    std::optional<std::string> found;
    wait_until(
        [&] {
            for (const auto& id : visible_windows()) {
                if (std::find(before.begin(), before.end(), id) != before.end()) continue;
                // Each new window's _NET_WM_WINDOW_TYPE is read, and any of the three menu types
                // marks it.
                const auto type = run_command("xprop -id " + id + " _NET_WM_WINDOW_TYPE").out;
                for (const char* menu : {"_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                                         "_NET_WM_WINDOW_TYPE_COMBO"})
                    if (type.find(menu) != std::string::npos) found = id;
            }
            return found.has_value();
        },
        limit);
    return found;
}

std::optional<Geometry> window_geometry(const std::string& window) {
    auto shell = run_command("xdotool getwindowgeometry --shell " + window);
    // A nonzero exit, as for a window that no longer exists, gives none. Lines without '=' and
    // keys other than X, Y, WIDTH and HEIGHT are skipped.
    if (shell.code != 0) return std::nullopt;
    Geometry geometry;
    std::istringstream lines(shell.out);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X") geometry.x = value;
        if (key == "Y") geometry.y = value;
        if (key == "WIDTH") geometry.width = value;
        if (key == "HEIGHT") geometry.height = value;
    }
    return geometry;
}

fs::path screenshot(const std::string& name) {
    // The test reads its own copy; the artefact folder gets it whole, by a rename, even when the same test runs
    // in several processes at once.
    static TempFolder shots;
    static int taken = 0;
    // The counter and folder are shared by every call in this process, so repeated names never
    // clash: the third call with "menu" writes 3-menu.png.
    const fs::path own = shots.path() / (std::to_string(++taken) + "-" + name + ".png");
    run_command("import -window root '" + own.string() + "' 2>/dev/null");
    const fs::path folder = fs::path(HY_ARTIFACT_DIR);
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path staged = folder / (name + ".png." + std::to_string(::getpid()));
    fs::copy_file(own, staged, fs::copy_options::overwrite_existing, error);
    // The copy carries this process's pid and is then renamed over NAME.png, so a reader of the
    // artefact folder never sees a half-written file. A failed copy skips the rename. Own is
    // answered even when import failed.
    if (!error) fs::rename(staged, folder / (name + ".png"), error);
    return own;
}

long colours(const fs::path& shot, const Geometry& area) {
    // {x 10, y 20, width 300, height 200} gives "300x200+10+20". ImageMagick's %k counts the
    // unique colours, and atol turns failed output into 0.
    const std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                             std::to_string(area.x) + "+" + std::to_string(area.y);
    return std::atol(run_command("convert '" + shot.string() + "' -crop " + crop + " -format %k info:").out.c_str());
}

bool cover(const Geometry& area) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    // A zero or negative size draws nothing and counts as failure, after the connection is closed.
    if (area.width <= 0 || area.height <= 0) {
        XCloseDisplay(display);
        return false;
    }
    // Above every other window, the window manager's too; the server paints its background as it maps it.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xff00ff;
    const Window plain =
        XCreateWindow(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                      static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, plain);
    // The first XSync makes the map reach the server before the destroy. The second makes the
    // destroy happen before the function returns, so the windows underneath are told to redraw
    // before the caller's first screenshot.
    XSync(display, False);
    XDestroyWindow(display, plain);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

std::optional<fs::path> wait_painted(const std::string& window, long enough, const std::string& name,
                                     std::chrono::milliseconds limit) {
    const auto covered = window_geometry(window);
    // The geometry is read once for cover. Inside the loop it is read again each round, because
    // the window may have moved or gone.
    if (!covered || !cover(*covered)) return std::nullopt;
    std::optional<fs::path> painted;
    wait_until(
        [&] {
            const auto area = window_geometry(window);
            if (!area) return false;
            const fs::path shot = screenshot(name);
            if (colours(shot, *area) < enough) return false;
            painted = shot;
            return true;
        },
        limit);
    return painted;
}

}  // namespace hy::shell::testing
