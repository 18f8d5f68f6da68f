// The folder commands: `open_folder`, `pick_folder`, `free_space` and `uninstall`.
#include "library/folders.hpp"

#include <nlohmann/json.hpp>

#include "hy/core/engine.hpp"
#include "library/channels.hpp"
#include "library/folder_users.hpp"

namespace hy::app {
namespace {

constexpr std::string_view kBusyText = "Close Halcyra and stop any download first.";

// Fills the removing slot when nothing stands in the way of removing the channel's install: no job of any
// channel, no game of this channel, no other removal. The activity lock makes the checks and the fill one step
// against `start_job` and `launch`, which take it too.
bool begin_removal(AppState& state, const std::string& channel) {
    std::lock_guard activity(state.activity);
    if (state.job.with([](const std::optional<Job>& job) { return job.has_value(); })) return false;
    if (state.game.get() == channel) return false;
    return state.removing.with([&](std::optional<std::string>& removing) {
        if (removing) return false;
        removing = channel;
        return true;
    });
}

// Where the folder is, for a player who opens it by hand.
std::string folder_is_in(const std::string& target, const fs::path& folder) {
    if (target == "library") return "The game library is in " + folder.string() + ".";
    if (target == "logs") return "The logs are in " + folder.string() + ".";
    return "Halcyra " + std::string(channel_label(target)) + " is in " + folder.string() + ".";
}

}  // namespace

Answer open_folder(App& app, const std::string& target) {
    AppState& state = app.state();
    fs::path folder;
    if (target == "library") {
        folder = settings_snapshot(state).library;
    } else if (target == "logs") {
        folder = state.logger().path().parent_path();
    } else if (is_channel(target)) {
        folder = channel_install_dir(settings_snapshot(state), target);
    } else {
        return reject("Unknown folder");
    }
    // Only a folder is handed to the opener: the desktop's default action for a file could run it. A folder the
    // player reaches through a link is theirs to open.
    const auto found = app.files().target_metadata(folder);
    if (!found || found->type != hy::core::Metadata::Type::Directory) return reject("That folder does not exist yet.");
    if (auto opened = app.shell().open_folder(folder); !opened) {
        // The desktop's own reason speaks of handlers and names the folder as an address; the player needs to know
        // that nothing here shows folders, and where to find this one. The reason goes to the log.
        state.logger().log_line(log_text(opened.error()));
        return reject("No file manager is set up to open folders. " + folder_is_in(target, folder));
    }
    return null_answer();
}

Answer pick_folder_blocking(App& app, const std::string& start) {
    std::optional<std::string> from;
    if (!start.empty() && app.files().target_metadata(start)) from = start;
    const std::optional<std::string> chosen = app.shell().pick_folder("Choose the game library folder", from);
    if (!chosen || !fs::path(*chosen).is_absolute()) return null_answer();
    return json_answer(nlohmann::json(*chosen));
}

Answer free_space(App& app, const std::string& path) {
    const std::optional<std::uint64_t> free = hy::core::disk_free_bytes(path, app.files());
    return free ? json_answer(nlohmann::json(*free)) : null_answer();
}

Answer uninstall_blocking(App& app, const std::string& channel, bool removeSaves) {
    if (!is_channel(channel)) return reject("That channel does not exist.");
    AppState& state = app.state();
    if (!begin_removal(state, channel)) return reject(std::string(kBusyText));
    const fs::path folder = channel_install_dir(settings_snapshot(state), channel);
    // A game the game slot does not know of (one that outlived an earlier launcher) counts as running too, and any
    // other program that holds the folder is named.
    if (auto held = folder_in_use_text(folder_users(app, folder), channel, kBusyText)) {
        state.removing.set(std::nullopt);
        return reject(std::move(*held));
    }
    const auto removed = hy::core::uninstall_build(folder, removeSaves, app.files());
    state.removing.set(std::nullopt);
    if (!removed) return reject("Could not uninstall: " + removed.error().text);
    state.logger().log_line("Uninstalled " + channel + ": " + std::to_string(*removed) + " files" +
                            (removeSaves ? ", saves removed" : ""));
    return json_answer(nlohmann::json(*removed));
}

}  // namespace hy::app
