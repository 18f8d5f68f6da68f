// Channel ids and install folders.
#include "channels.hpp"

#include <string>

namespace hy::app {

// Exactly two ids count; any other text, the empty one included, is false.
bool is_channel(std::string_view channel) { return channel == "live" || channel == "test"; }

// Anything but "live" is labelled "Test", ids never checked included.
std::string_view channel_label(std::string_view channel) { return channel == "live" ? "Live" : "Test"; }

// Only ASCII letters are upper-cased: with library "/games", "live" gives "/games/LIVE".
fs::path channel_install_dir(const Settings& settings, std::string_view channel) {
    std::string upper(channel);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return fs::path(settings.library) / upper;
}

}  // namespace hy::app
