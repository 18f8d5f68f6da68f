// Defaults, sanitizing and the two written forms of the settings.
#include "settings/settings.hpp"

#include <algorithm>

#include "answer.hpp"
#include "hy/context/folders.hpp"
#include "hy/context/identity.hpp"
#include "hy/core/util/controls.hpp"

namespace hy::app {

namespace {

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// U+0000..U+001F, U+007F..U+009F removed, then cut to its first 400 characters.
std::string clean_extra_args(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string_view character = text.substr(i, length);
        i += length;
        if (hy::core::control_length(character) != 0) continue;
        if (characters == kMaxExtraArgs) break;
        clean += character;
        ++characters;
    }
    return clean;
}

}  // namespace

fs::path default_library() {
    // Without any home folder the library still has to be an absolute path; a root-level folder that cannot be
    // written makes the first install say so plainly.
    return hy::context::default_library_folder().value_or(fs::path("/") / hy::context::kMaker / "Halcyra");
}

Settings default_settings() {
    Settings settings;
    settings.library = default_library().string();
    return settings;
}

Settings sanitize_settings(Settings settings) {
    if (settings.library.empty() || settings.library.front() != '/') settings.library = default_library().string();
    if (!is_one_of(settings.channel, {"live", "test"})) settings.channel = "live";
    settings.workers = std::clamp(settings.workers, 1u, kMaxWorkers);
    settings.limitMbps = std::min(settings.limitMbps, kMaxLimitMbps);
    if (!is_one_of(settings.windowMode, {"game", "fullscreen", "windowed"})) settings.windowMode = "game";
    settings.extraArgs = clean_extra_args(settings.extraArgs);
    if (!is_one_of(settings.afterLaunch, {"minimize", "tray", "keep"})) settings.afterLaunch = "minimize";
    return settings;
}

std::string library_as_shown(std::string library, const std::string& shown) {
    // Both written as every answer writes text: equal answers mean the page was sending back what it was shown.
    if (library != shown && compact_json(nlohmann::json(library)) == compact_json(nlohmann::json(shown))) return shown;
    return library;
}

Settings load_settings(const fs::path& path, hy::core::FileSystem& files) {
    auto text = files.read_whole(path);
    if (!text) return default_settings();
    auto settings = settings_from_json(*text);
    if (!settings) return default_settings();
    Settings loaded = sanitize_settings(std::move(*settings));
    // settings.json holds text: a default library whose path is not UTF-8 was saved in its shown form.
    loaded.library = library_as_shown(std::move(loaded.library), default_library().string());
    return loaded;
}

std::expected<std::optional<fs::path>, std::string> keep_unreadable_settings(const fs::path& path,
                                                                             hy::core::FileSystem& files) {
    if (!files.metadata(path)) return std::nullopt;
    if (auto text = files.read_whole(path); text && settings_from_json(*text)) return std::nullopt;
    fs::path kept = path;
    kept += ".unreadable";
    // The older copy may be a file where this one is a folder or the other way round: a rename replaces neither.
    if (files.metadata(kept))
        if (auto gone = files.remove_all(kept); !gone) return std::unexpected(gone.error().text);
    if (auto moved = files.rename_over(path, kept); !moved) return std::unexpected(moved.error().text);
    return kept;
}

hy::core::IoResult<> write_settings(const fs::path& path, const Settings& settings, hy::core::FileSystem& files) {
    return hy::core::write_atomic(path, settings_file_text(settings), files);
}

nlohmann::ordered_json settings_to_ordered(const Settings& settings) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["library"] = settings.library;
    object["channel"] = settings.channel;
    object["workers"] = settings.workers;
    object["limitMbps"] = settings.limitMbps;
    object["windowMode"] = settings.windowMode;
    object["extraArgs"] = settings.extraArgs;
    object["afterLaunch"] = settings.afterLaunch;
    object["closeToTray"] = settings.closeToTray;
    object["autoUpdate"] = settings.autoUpdate;
    return object;
}

std::string serialize_settings(const Settings& settings) { return compact_json(settings_to_ordered(settings)); }

std::string settings_file_text(const Settings& settings) {
    return settings_to_ordered(settings).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace hy::app
