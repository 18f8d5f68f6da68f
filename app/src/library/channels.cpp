// Channel ids and install folders.
#include "library/channels.hpp"

#include <string>

#include "hy/core/util/ascii.hpp"

namespace hy::app {

bool is_channel(std::string_view channel) { return channel == "live" || channel == "test"; }

// Any text other than "live", a channel or not, gets "Test".
std::string_view channel_label(std::string_view channel) { return channel == "live" ? "Live" : "Test"; }

fs::path channel_install_dir(const Settings& settings, std::string_view channel) {
    // A library "/games" and the channel "live" give "/games/LIVE".
    return fs::path(settings.library) / hy::core::uppercase_ascii(channel);
}

}  // namespace hy::app
