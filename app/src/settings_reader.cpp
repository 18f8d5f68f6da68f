// The settings reader: the one record reader of hy-core with the table of the settings' fields.
#include "hy/core/record_reader.hpp"
#include "settings.hpp"

namespace hy::app {

namespace {

using hy::core::read_member;

// Every key is optional (the false flag), so a key absent from the text keeps the value it had in
// the record passed in. The nine keys are those of the settings record's table, in the same order.
constexpr hy::core::RecordTable<Settings, 9> kSettingsTable{
    "struct Settings",
    {{
        {"library", false, read_member<&Settings::library>},
        {"channel", false, read_member<&Settings::channel>},
        {"workers", false, read_member<&Settings::workers>},
        {"limitMbps", false, read_member<&Settings::limitMbps>},
        {"windowMode", false, read_member<&Settings::windowMode>},
        {"extraArgs", false, read_member<&Settings::extraArgs>},
        {"afterLaunch", false, read_member<&Settings::afterLaunch>},
        {"closeToTray", false, read_member<&Settings::closeToTray>},
        {"autoUpdate", false, read_member<&Settings::autoUpdate>},
    }},
};

}  // namespace

// Reads onto default_settings(), so every missing key keeps its default.
std::expected<Settings, std::string> settings_from_json(std::string_view json) {
    return hy::core::record_from_json(json, kSettingsTable, default_settings());
}

}  // namespace hy::app
