/*
 * Turns an environment reader into the launcher's per-user folders. Each public function asks
 * `base` for an XDG root, which falls back to a folder under `home`, then appends the identifier
 * or fixed names. The only error is a home folder that cannot be found, and it is passed through
 * unchanged. Nothing here creates or checks a folder on disk.
 */
#include "hy/context/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "hy/context/identity.hpp"

namespace hy::context {

namespace fs = std::filesystem;

namespace {

// An empty $HOME counts as unset, so the password entry of the real user id is tried next.
std::expected<fs::path, std::string> home(const Environment& env) {
    if (auto value = env("HOME"); value && !value->empty()) return fs::path(*value);
    // Without $HOME the password database still knows the user's home folder.
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir && *entry->pw_dir)
        return fs::path(entry->pw_dir);
    return std::unexpected(std::string("Could not find your home folder: HOME is not set."));
}

// An XDG base folder: the variable when it holds an absolute path, else the default under the home folder.
std::expected<fs::path, std::string> base(const Environment& env, std::string_view variable,
                                          std::string_view fallback) {
    // An empty or relative value fails is_absolute and is ignored, so XDG_CONFIG_HOME="cfg" gives
    // <home>/.config.
    if (auto value = env(variable); value && fs::path(*value).is_absolute()) return fs::path(*value);
    auto folder = home(env);
    if (!folder) return folder;
    return *folder / fallback;
}

}  // namespace

Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a NUL-terminated name, hence the copy; the value is copied out at once,
        // because the returned pointer belongs to the environment.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

std::expected<fs::path, std::string> config_folder(const Environment& env) {
    auto folder = base(env, "XDG_CONFIG_HOME", ".config");
    if (folder) *folder /= kIdentifier;
    return folder;
}

std::expected<fs::path, std::string> state_folder(const Environment& env) {
    auto folder = base(env, "XDG_STATE_HOME", ".local/state");
    if (folder) *folder /= kIdentifier;
    return folder;
}

// Built on state_folder, so logs share its XDG_STATE_HOME choice and its failure: "/state" gives
// "/state/<identifier>/logs".
std::expected<fs::path, std::string> log_folder(const Environment& env) {
    auto folder = state_folder(env);
    if (folder) *folder /= "logs";
    return folder;
}

std::expected<fs::path, std::string> cache_folder(const Environment& env) {
    auto folder = base(env, "XDG_CACHE_HOME", ".cache");
    if (folder) *folder /= kIdentifier;
    return folder;
}

std::expected<fs::path, std::string> default_library_folder(const Environment& env) {
    auto folder = base(env, "XDG_DATA_HOME", ".local/share");
    // Two fixed components rather than the identifier: the maker's name, then the game's folder.
    if (folder) *folder = *folder / kMaker / "Halcyra";
    return folder;
}

}  // namespace hy::context
