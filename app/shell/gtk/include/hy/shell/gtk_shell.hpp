// The desktop shell on Linux: GTK 3 and WebKitGTK 4.1. One undecorated window "main" with one web view that shows
// the built-in page from app://localhost, the command bridge and events, the tray (GtkStatusIcon), the
// single-instance hand-over, the folder dialog, the opener, the credential store (libsecret) and the updater.
// Nothing outside app/shell/gtk includes GTK or WebKit: callers see only this function and `hy::shell::Shell`.
//
// Threads: `run_gtk_shell` runs on the process's main thread and owns it until the loop ends; the `Shell` it
// hands to the handlers follows the seam's rules (see shell.hpp).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "hy/context/config.hpp"
#include "hy/shell/shell.hpp"
#include "hy/shell/single_instance.hpp"

namespace hy::shell {

struct GtkShellOptions {
    // The program's own path, read once at start: an update replaces the file, after which /proc/self/exe names
    // a deleted file.
    std::string program;
    std::vector<std::string> argv;
    // The first instance's socket, received on the loop; none runs the shell without the hand-over.
    std::optional<InstanceListener> instance;
    // Lets WebKit's WebDriver drive the page (test builds with HY_AUTOMATION only; ignored otherwise).
    bool automation = false;
};

// Creates the hidden window, calls `handlers.setup`, runs the loop and answers the exit code. An error means the
// shell could not start at all (no display); a failing setup prints "Failed to setup app: {}" and answers 101.
std::expected<int, std::string> run_gtk_shell(const context::AppConfig& config, Handlers handlers,
                                              GtkShellOptions options);

}  // namespace hy::shell
