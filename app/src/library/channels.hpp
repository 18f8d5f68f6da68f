// The two release channels and where each is installed: the library folder joined with the channel id in upper
// case ("LIVE", "TEST").
//
// Threads: pure functions; any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/settings_record.hpp"

namespace hy::app {

namespace fs = std::filesystem;

// Every channel, in the order the page lists them.
inline constexpr std::string_view kChannels[] = {"live", "test"};

// Exactly "live" or "test".
bool is_channel(std::string_view channel);
// "Live" for "live", else "Test".
std::string_view channel_label(std::string_view channel);
// Callers pass a channel that `is_channel` accepts; other text is upper-cased in its ASCII letters only.
fs::path channel_install_dir(const Settings& settings, std::string_view channel);

}  // namespace hy::app
