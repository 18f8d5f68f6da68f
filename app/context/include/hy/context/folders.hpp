// The launcher's per-user folders, following the XDG base directories: configuration under $XDG_CONFIG_HOME (or
// ~/.config), logs under $XDG_STATE_HOME (or ~/.local/state), what can be made again under $XDG_CACHE_HOME (or
// ~/.cache), the default game library under $XDG_DATA_HOME (or ~/.local/share). A relative XDG value is ignored, as
// the XDG rules ask.
//
// Threads: pure functions of the environment they are given; `process_environment` reads the process's own.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hy::context {

// Reads one environment variable; none when it is unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
Environment process_environment();

// $XDG_CONFIG_HOME (or ~/.config) / identifier.
std::expected<std::filesystem::path, std::string> config_folder(const Environment& env = process_environment());
// $XDG_STATE_HOME (or ~/.local/state) / identifier / "logs".
std::expected<std::filesystem::path, std::string> log_folder(const Environment& env = process_environment());
// $XDG_STATE_HOME (or ~/.local/state) / identifier.
std::expected<std::filesystem::path, std::string> state_folder(const Environment& env = process_environment());
// $XDG_CACHE_HOME (or ~/.cache) / identifier.
std::expected<std::filesystem::path, std::string> cache_folder(const Environment& env = process_environment());
// $XDG_DATA_HOME (or ~/.local/share) / "Vantor Games" / "Halcyra".
std::expected<std::filesystem::path, std::string> default_library_folder(
    const Environment& env = process_environment());

}  // namespace hy::context
