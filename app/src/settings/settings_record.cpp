// The settings record: one table of its fields, which drives the sanitizer, the reader of settings.json (hy-core's
// record reader), the reader of the page's argument (which the bridge has already parsed) and the writer. A setting
// is one line of the table: its key, its member, whose type says how the value is read and written, and what the
// sanitizer makes of a value outside its range.
#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

#include "args.hpp"
#include "hy/core/record_reader.hpp"
#include "hy/core/util/controls.hpp"
#include "settings/settings.hpp"

namespace hy::app {

namespace {

constexpr std::string_view kRecordName = "struct Settings";

struct SettingsField {
    std::string_view key;
    hy::core::ReadResult (*read)(hy::core::JsonReader& reader, Settings& out);  // settings.json's text
    std::expected<void, std::string> (*read_parsed)(const nlohmann::json& value, Settings& out);  // the page's value
    nlohmann::ordered_json (*write)(const Settings& settings);
    void (*sanitize)(Settings& settings);
};

// `Sanitize` takes the value as read and gives the value kept; without one, every value is kept.
template <auto Member, auto Sanitize = nullptr>
constexpr SettingsField field(std::string_view key) {
    return {
        key,
        hy::core::read_member<Member>,
        [](const nlohmann::json& value, Settings& out) { return read_parsed(value, out.*Member); },
        [](const Settings& settings) { return nlohmann::ordered_json(settings.*Member); },
        [](Settings& settings) {
            if constexpr (!std::is_null_pointer_v<decltype(Sanitize)>)
                settings.*Member = Sanitize(std::move(settings.*Member));
        },
    };
}

template <std::uint32_t Min, std::uint32_t Max>
std::uint32_t within(std::uint32_t value) {
    return std::clamp(value, Min, Max);
}

// One of `Words` exactly (case counts); anything else is the first of them.
template <const auto& Words>
std::string one_of(std::string word) {
    if (std::ranges::find(Words, word) == Words.end()) return std::string(Words.front());
    return word;
}

// Not trimmed: a library that only starts with a space is not absolute, one that ends with a space is.
std::string absolute_or_default(std::string library) {
    // Asked of the path rather than of the text's first byte: GCC 12 at -O3 takes any inline read of the moved-in
    // text for a read of uninitialized bytes (-Wmaybe-uninitialized).
    if (!fs::path(library).is_absolute()) return default_library().string();
    return library;
}

// U+0000..U+001F, U+007F..U+009F removed, then cut to its first 400 characters.
std::string clean_extra_args(std::string text) {
    std::string clean;
    clean.reserve(text.size());
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string_view character = std::string_view(text).substr(i, length);
        i += length;
        if (hy::core::control_length(character) != 0) continue;
        if (characters == kMaxExtraArgs) break;
        clean += character;
        ++characters;
    }
    return clean;
}

constexpr std::array<std::string_view, 2> kChannels{"live", "test"};
constexpr std::array<std::string_view, 3> kWindowModes{"game", "fullscreen", "windowed"};
constexpr std::array<std::string_view, 3> kAfterLaunch{"minimize", "tray", "keep"};

// In the order of the file, of every answer and of the array form.
constexpr std::array kSettingsFields{
    field<&Settings::library, absolute_or_default>("library"),
    field<&Settings::channel, one_of<kChannels>>("channel"),
    field<&Settings::workers, within<1, kMaxWorkers>>("workers"),
    field<&Settings::limitMbps, within<0, kMaxLimitMbps>>("limitMbps"),
    field<&Settings::windowMode, one_of<kWindowModes>>("windowMode"),
    field<&Settings::extraArgs, clean_extra_args>("extraArgs"),
    field<&Settings::afterLaunch, one_of<kAfterLaunch>>("afterLaunch"),
    field<&Settings::closeToTray>("closeToTray"),
    field<&Settings::autoUpdate>("autoUpdate"),
};

// What hy-core's record reader needs of the table: every key optional, its default kept when absent.
constexpr auto kSettingsRecord = [] {
    hy::core::RecordTable<Settings, kSettingsFields.size()> record{kRecordName, {}};
    for (std::size_t i = 0; i < kSettingsFields.size(); ++i)
        record.fields[i] = {kSettingsFields[i].key, false, kSettingsFields[i].read};
    return record;
}();

}  // namespace

Settings sanitize_settings(Settings settings) {
    for (const SettingsField& field : kSettingsFields) field.sanitize(settings);
    return settings;
}

std::expected<Settings, std::string> settings_from_json(std::string_view json) {
    return hy::core::record_from_json(json, kSettingsRecord, default_settings());
}

std::expected<Settings, std::string> settings_from_value(const nlohmann::json& value) {
    return record_from_value(value, kRecordName, kSettingsFields, default_settings());
}

nlohmann::ordered_json settings_to_ordered(const Settings& settings) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const SettingsField& field : kSettingsFields) object[std::string(field.key)] = field.write(settings);
    return object;
}

}  // namespace hy::app
