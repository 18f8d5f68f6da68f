// The per-user folders of the launcher on this platform, after the XDG base-directory rules: configuration in
// $XDG_CONFIG_HOME (else ~/.config), the log under $XDG_STATE_HOME (else ~/.local/state), data under
// $XDG_DATA_HOME (else ~/.local/share). A relative XDG value is ignored; the home folder is $HOME, or the password
// database's entry when HOME is unset or not absolute.
//
// Threads: reads the environment; any thread, as long as nobody changes the environment meanwhile.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hy::app {

namespace fs = std::filesystem;

// The variable's value when it is set (possibly empty).
std::optional<std::string> env_text(const char* name);
std::optional<fs::path> home_folder();
std::optional<fs::path> config_home();
std::optional<fs::path> state_home();
std::optional<fs::path> data_home();

// The configuration folder and the log folder of the launcher.
std::optional<fs::path> config_folder();
std::optional<fs::path> log_folder();

bool is_valid_utf8(std::string_view text);

}  // namespace hy::app
