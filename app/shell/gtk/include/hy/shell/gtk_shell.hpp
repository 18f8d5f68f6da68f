// The desktop shell on Linux: GTK 3 and WebKitGTK 4.1. One undecorated window "main" with one web view that shows
// the built-in page from app://localhost, the command bridge and events, the tray (GtkStatusIcon), the
// single-instance hand-over, the folder dialog, the opener, the credential store (libsecret) and the updater.
// Nothing outside app/shell/gtk includes GTK or WebKit: callers see only this function and `hy::shell::Shell`.
//
// Threads: `run_gtk_shell` runs on the process's main thread and owns it until the process ends; the `Shell` it
// hands to the handlers follows the seam's rules (see shell.hpp) and stays valid for as long as the process runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hy/context/config.hpp"
#include "hy/core/file_system.hpp"
#include "hy/shell/shell.hpp"
#include "hy/shell/single_instance.hpp"

namespace hy::shell {

struct GtkShellOptions {
    // The program's own path, read once at start: an update replaces the file, after which /proc/self/exe names
    // a deleted file.
    std::string program;
    std::vector<std::string> argv;
    // The first instance's listener, started by whoever claimed it (as early as it can, so that a second start is
    // answered while this one is still starting); its second starts reach `on_second_instance` on the loop. None
    // runs the shell without the hand-over.
    std::optional<InstanceListener> instance;
    // Shows the window, painted with its background, before the page and setup: for a start the user is to see at
    // once. Without it the window stays hidden until a handler shows it.
    bool show_at_once = false;
    // Lets WebKit's WebDriver drive the page (test builds with HY_AUTOMATION only; ignored otherwise).
    bool automation = false;
    // Where WebKit keeps what it stores for the page (its list of secure hosts, its storage salts) and its cache:
    // absolute folders, made when missing. Without both, or where WebKit could not name them (a path that is not
    // UTF-8), it keeps them in memory only: WebKit would otherwise pick folders itself, and where it cannot name
    // its own it writes into whatever folder the program was started from.
    std::filesystem::path web_data;
    std::filesystem::path web_cache;
    // When the page's process ends (it crashed, or was ended), the page is loaded again, at most `count` times
    // within `period`; the next time the window shows a plain message instead, so that a page that cannot live does
    // not start over and over. Each time is written to the log.
    struct PageReloads {
        std::size_t count = 3;
        std::chrono::seconds period = std::chrono::seconds(60);
    } page_reloads = {};
    // The file system an update writes the new program through: the program's choice, and required.
    hy::core::FileSystem* files = nullptr;
};

// From `main`, before the display is opened and before other threads start. Where this user can open no GPU render
// node the page is drawn in software whatever the display is, and GTK's GL probe and WebKit's check for GPU buffers
// would only load the system's software GL driver on the way to the first frame (a tenth of a second of every start):
// both are told to leave it out. WebKit still loads the driver for itself, after its helper processes have started.
// What the launcher starts for the user gets the environment as it was.
void leave_gl_out_without_gpu();

// Creates the window (hidden, unless `show_at_once`), calls `handlers.setup` and runs the loop; when the loop ends
// the process ends with the loop's exit code, and a failing setup prints "Failed to setup app: {}" and ends it with
// 101. Nothing is torn down first: a command, job or watcher still running on another thread holds the shell and
// `config` to its last moment, so both stay in place (and `config` and the file system must too) until the process
// is gone. Returns only when the shell could not start at all (no display, no file system given), with the reason.
std::string run_gtk_shell(const context::AppConfig& config, Handlers handlers, GtkShellOptions options);

}  // namespace hy::shell
