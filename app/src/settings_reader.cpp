// The settings reader.
#include "settings.hpp"

namespace hy::app {

std::expected<Settings, std::string> settings_from_json(std::string_view) {
    return std::unexpected(std::string("invalid type: settings, expected struct Settings"));
}

}  // namespace hy::app
