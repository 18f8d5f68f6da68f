// The launcher's back end as the program assembles it: the handlers that the desktop shell calls (the command
// dispatcher, the one-time setup, the close request and a second start). Everything the back end needs comes
// from the process environment, the shell it is set up with and the file system the program hands it.
//
// Threads: `launcher_handlers` on any thread, once; the handlers themselves are called by the shell on its
// main-loop thread. Dropping the handlers after the main loop has ended lets the back end's threads run out.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "hy/core/file_system.hpp"
#include "hy/shell/shell.hpp"

namespace hy::app {

struct LauncherOptions {
    // How long a self-test run may take before its watchdog writes the timeout report and ends the program.
    std::chrono::milliseconds selftestLimit = std::chrono::seconds(900);
    // Why this start runs without the single instance (a second start then runs a second launcher beside it),
    // written to the log as soon as it is open; none when the start has it.
    std::optional<std::string> singleInstanceOff = std::nullopt;
};

hy::shell::Handlers launcher_handlers(hy::core::FileSystem& files, LauncherOptions options = {});

// Whether the window is to show as soon as it exists: every start but a self-test run, which stays hidden.
bool window_shown_at_start();

// Where the page's web view keeps its data and its cache: "web" in the launcher's state folder and in its cache
// folder, or "web" and "web-cache" in a self-test run's work folder. None where those cannot be found.
struct WebViewFolders {
    std::filesystem::path data;
    std::filesystem::path cache;
    bool operator==(const WebViewFolders&) const = default;
};
std::optional<WebViewFolders> web_view_folders();

}  // namespace hy::app
