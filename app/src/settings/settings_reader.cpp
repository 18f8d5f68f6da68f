// The settings reader: the one record reader of hy-core with the table of the settings' fields for settings.json,
// and the same fields read from the page's argument, which the bridge has already parsed.
#include <array>
#include <cstdint>
#include <variant>

#include "args.hpp"
#include "hy/core/record_reader.hpp"
#include "settings/settings.hpp"

namespace hy::app {

namespace {

using hy::core::read_member;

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

std::expected<Settings, std::string> settings_from_json(std::string_view json) {
    return hy::core::record_from_json(json, kSettingsTable, default_settings());
}

namespace {

// The same fields for a value the bridge has already parsed (the page's argument), in field order.
using SettingsMember = std::variant<std::string Settings::*, std::uint32_t Settings::*, bool Settings::*>;
struct SettingsField {
    std::string_view key;
    SettingsMember member;
};
const std::array<SettingsField, 9> kSettingsFields = {{
    {"library", &Settings::library},
    {"channel", &Settings::channel},
    {"workers", &Settings::workers},
    {"limitMbps", &Settings::limitMbps},
    {"windowMode", &Settings::windowMode},
    {"extraArgs", &Settings::extraArgs},
    {"afterLaunch", &Settings::afterLaunch},
    {"closeToTray", &Settings::closeToTray},
    {"autoUpdate", &Settings::autoUpdate},
}};

std::unexpected<std::string> invalid(std::string_view fault, const nlohmann::json& sent, std::string_view expected) {
    return std::unexpected(std::string(fault) + ": " + describe_json_value(sent) + ", expected " +
                           std::string(expected));
}

std::expected<void, std::string> read_field(const nlohmann::json& value, Settings& out, const SettingsMember& member) {
    if (const auto* text = std::get_if<std::string Settings::*>(&member)) {
        if (!value.is_string()) return invalid("invalid type", value, "a string");
        out.*(*text) = value.get<std::string>();
    } else if (const auto* flag = std::get_if<bool Settings::*>(&member)) {
        if (!value.is_boolean()) return invalid("invalid type", value, "a boolean");
        out.*(*flag) = value.get<bool>();
    } else {
        // A negative or too large integer is the right kind with a value out of reach; anything else is not a
        // number the field can take at all.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX) {
            out.*std::get<std::uint32_t Settings::*>(member) = static_cast<std::uint32_t>(value.get<std::uint64_t>());
        } else if (value.is_number_integer()) {
            return invalid("invalid value", value, "u32");
        } else {
            return invalid("invalid type", value, "u32");
        }
    }
    return {};
}

}  // namespace

std::expected<Settings, std::string> settings_from_value(const nlohmann::json& value) {
    Settings settings = default_settings();
    if (value.is_object()) {
        for (const SettingsField& field : kSettingsFields) {
            const auto found = value.find(field.key);
            if (found == value.end()) continue;
            if (auto read = read_field(*found, settings, field.member); !read) return std::unexpected(read.error());
        }
        return settings;
    }
    if (value.is_array()) {
        if (value.size() > kSettingsFields.size())
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected struct Settings with at most " + std::to_string(kSettingsFields.size()) +
                                   " elements");
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto read = read_field(value[i], settings, kSettingsFields[i].member); !read)
                return std::unexpected(read.error());
        return settings;
    }
    return invalid("invalid type", value, "struct Settings");
}

}  // namespace hy::app
