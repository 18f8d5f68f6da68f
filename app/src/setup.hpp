// The launcher's one-time start-up, run by the shell on the main-loop thread once the hidden window exists. It
// decides the run mode, prepares the folders, opens the log, loads the settings, reads the stored sign-in, shows
// the window, chooses the server, builds `AppState` and ends by starting the self-test watchdog or the tray.
//
// Normal mode: configuration in the XDG configuration folder joined with the identifier, the log in the XDG
// state folder's identifier folder under "logs". Self-test mode (`HY_LAUNCHER_SELFTEST` names the report file R):
// everything in the work folder beside R (R with its extension replaced by "config"), the window hidden, no tray.
//
// Threads: the main-loop thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app.hpp"
#include "hy/shell/shell.hpp"

namespace hy::app {

// The self-test work folder of a report path: /t/run.json gives /t/run.config, /t/report gives /t/report.config.
// A path that names no file (empty, ending in "/", ".", "..") is refused: setup fails with the text.
std::expected<std::filesystem::path, std::string> selftest_work_folder(const std::filesystem::path& report);

// Whether this start runs in self-test mode, where the window stays hidden: `HY_LAUNCHER_SELFTEST` is set. Known
// before setup, so the shell can show the window at once for every other start.
bool selftest_requested();

// The server base: `HY_LAUNCHER_SERVER` when it is valid text starting with "http", kept as given; else the
// built-in launcher server.
std::string choose_server();

std::expected<std::shared_ptr<App>, std::string> setup(hy::shell::Shell& shell, hy::core::FileSystem& files,
                                                       ProcessTable& processes,
                                                       std::chrono::milliseconds selftestLimit);

}  // namespace hy::app
