// The defaults, settings.json (loaded, kept aside when unreadable, written) and the two written forms.
#include "settings/settings.hpp"

#include "answer.hpp"
#include "hy/context/folders.hpp"
#include "hy/context/identity.hpp"

namespace hy::app {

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

std::string serialize_settings(const Settings& settings) { return compact_json(settings_to_ordered(settings)); }

std::string settings_file_text(const Settings& settings) {
    return settings_to_ordered(settings).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace hy::app
