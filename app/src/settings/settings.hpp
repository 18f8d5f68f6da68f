// The player's settings: where games are installed, the preferred channel, how downloads run and how the game is
// started. Every value that comes in, from settings.json or from the page, passes `sanitize_settings`, so the rest
// of the back end can rely on the ranges. settings.json is the record as indented JSON, written through a
// temporary sibling; a file that cannot be read as a whole gives the defaults. One table of the fields
// (settings_record.cpp) drives the sanitizer, both readers and the writer: a new setting is a member here and a
// line there.
//
// Threads: plain values and functions without locks of their own; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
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
// The same reader over a parsed value (the page's argument): the same fields, forms and defaults; a value of the
// wrong type is named as the bridge names it, "invalid type: string \"4\", expected u32". (A parsed value can
// no longer hold a key twice.)
std::expected<Settings, std::string> settings_from_value(const nlohmann::json& value);
// A library path's bytes need not be UTF-8, while the page and settings.json hold text, in which every byte that
// is not UTF-8 reads as U+FFFD. A `library` that is `shown` as the page received it names `shown` itself: `shown`
// is answered; any other library is answered unchanged.
std::string library_as_shown(std::string library, const std::string& shown);
// The file's settings sanitized, or the defaults (not sanitized) when it cannot be read as a whole. A library
// saved as the shown form of the default library is the default library.
Settings load_settings(const fs::path& path, hy::core::FileSystem& files);
// Moves a settings file that exists but cannot be read as settings (not JSON, wrong types, a key twice, empty, a
// folder, no access) aside to "{path}.unreadable", replacing an older one, so that a save never destroys what
// the player wrote. Answers where it went, none when there was nothing to keep, or the system's text.
std::expected<std::optional<fs::path>, std::string> keep_unreadable_settings(const fs::path& path,
                                                                             hy::core::FileSystem& files);
hy::core::IoResult<> write_settings(const fs::path& path, const Settings& settings, hy::core::FileSystem& files);

nlohmann::ordered_json settings_to_ordered(const Settings& settings);
// Compact JSON, keys in field order.
std::string serialize_settings(const Settings& settings);
// settings.json's bytes: two-space indentation, no line break after the closing brace.
std::string settings_file_text(const Settings& settings);

}  // namespace hy::app
