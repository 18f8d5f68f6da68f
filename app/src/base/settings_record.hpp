// The player's settings as the application state holds them: the record's members, each with its default, and the
// ranges its numbers and texts are kept in. Reading, sanitizing and writing the record are the settings area's
// (settings/settings.hpp); every copy the state holds has passed its sanitizer.
//
// Threads: a plain value; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hy::app {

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

}  // namespace hy::app
