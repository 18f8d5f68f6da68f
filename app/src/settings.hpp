// The player's settings: where games are installed, the preferred channel, how downloads run and how the game is
// started. Every value that comes in, from settings.json or from the page, passes `sanitize_settings`, so the rest
// of the back end can rely on the ranges. settings.json is the record as indented JSON, written through a
// temporary sibling; a file that cannot be read as a whole gives the defaults.
//
// Threads: plain values and functions without locks of their own; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "hy/core/fileio.hpp"

namespace hy::app {

namespace fs = std::filesystem;

struct Settings {
    std::string library;
    std::string channel = "live";
    std::uint32_t workers = 8;
    std::uint32_t limitMbps = 0;
    std::string windowMode = "game";
    std::string extraArgs;
    std::string afterLaunch = "minimize";
    bool closeToTray = false;
    bool autoUpdate = true;

    bool operator==(const Settings&) const = default;
};

inline constexpr std::uint32_t kMaxWorkers = 16;
inline constexpr std::uint32_t kMaxLimitMbps = 10000;
inline constexpr std::size_t kMaxExtraArgs = 400;

// The data folder ($XDG_DATA_HOME, else ~/.local/share) joined with "Vantor Games" and "Halcyra"; the environment
// is read on every call.
fs::path default_library();
Settings default_settings();
Settings sanitize_settings(Settings settings);

// The settings reader: an object by key (unknown keys skipped, a key twice refused, missing keys at their
// defaults) or an array of up to nine values in field order. Nothing but white space may follow the value.
std::expected<Settings, std::string> settings_from_json(std::string_view json);
// The file's settings sanitized, or the defaults (not sanitized) when it cannot be read as a whole.
Settings load_settings(const fs::path& path);
hy::core::IoResult<> write_settings(const fs::path& path, const Settings& settings);

nlohmann::ordered_json settings_to_ordered(const Settings& settings);
// Compact JSON, keys in field order.
std::string serialize_settings(const Settings& settings);
// settings.json's bytes: two-space indentation, no line break after the closing brace.
std::string settings_file_text(const Settings& settings);

}  // namespace hy::app
