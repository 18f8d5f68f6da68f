// `launch` and the game-exit watcher.
#include "game/game.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "game/game_arguments.hpp"
#include "game/game_process.hpp"
#include "hy/core/records.hpp"
#include "hy/core/validate.hpp"
#include "library/channels.hpp"

namespace hy::app {
namespace {

constexpr std::string_view kInstallFirstText = "Install the game first.";

// The installed build's program, as a path inside the build: the manifest's exe only when the path rule allows it
// and it names one of the build's own files (the listed spelling, which is the one on the disk). Anything else
// could point outside the install folder or at a file the launcher never checked.
std::optional<std::string> program_of(const hy::core::Manifest& manifest) {
    if (!hy::core::is_allowed_path(manifest.exe)) return std::nullopt;
    const std::string wanted = hy::core::lowercase_ascii(manifest.exe);
    for (const auto& file : manifest.files)
        if (hy::core::lowercase_ascii(file.path) == wanted) return file.path;
    return std::nullopt;
}

// "game" payloads are built key by key, so they go out with their keys in ascending order.
void send_game_event(App& app, const std::string& channel, bool running, std::optional<std::optional<int>> code) {
    nlohmann::json payload = {{"running", running}, {"channel", channel}};
    if (code) payload["code"] = *code ? nlohmann::json(**code) : nlohmann::json(nullptr);
    app.shell().emit("game", compact_json(payload));
}

void apply_after_launch(App& app, const std::string& after_launch) {
    hy::shell::Shell& shell = app.shell();
    if (!shell.has_main_window()) return;
    if (after_launch == "tray") shell.hide_window();
    if (after_launch == "minimize") shell.minimize_window();
}

void watch_game_exit(App& app, GameProcess game, const std::string& channel) {
    const auto started = std::chrono::steady_clock::now();
    const std::optional<int> code = game.wait();
    app.state().game.set(std::nullopt);
    const auto played = std::chrono::steady_clock::now() - started;
    const auto minutes = std::chrono::duration_cast<std::chrono::seconds>(played).count() / 60;
    app.state().logger().log_line("Halcyra " + channel + " closed after " + std::to_string(minutes) +
                                  " min with code " + exit_code_text(code));
    send_game_event(app, channel, false, code);
    // The shell outlives the application handle, so the posted task needs only the shell.
    hy::shell::Shell& shell = app.shell();
    shell.post([&shell] { show_main_window(shell); });
}

}  // namespace

std::string exit_code_text(std::optional<int> code) { return code ? "Some(" + std::to_string(*code) + ")" : "None"; }

Answer launch(App& app, const std::string& channel) {
    if (!is_channel(channel)) return reject("That channel does not exist.");
    AppState& state = app.state();
    const Settings settings = settings_snapshot(state);
    const fs::path folder = channel_install_dir(settings, channel);
    const std::vector<std::string> arguments = game_arguments(settings.windowMode, settings.extraArgs);
    std::optional<hy::core::Manifest> manifest;
    std::optional<GameProcess> game;
    {
        // The checks, the start and the fill form one step against an uninstall running on the blocking pool, so
        // the game never starts from a folder whose files are being removed.
        std::lock_guard activity(state.activity);
        if (state.game.get()) return reject("Halcyra is already running.");
        if (state.job.with([&](const std::optional<Job>& job) { return job && job->channel == channel; }))
            return reject("Wait for the download to finish first.");
        if (state.removing.get() == channel) return reject("Wait for the removal to finish first.");

        manifest = hy::core::read_installed_manifest(folder, app.files());
        if (!manifest) return reject(std::string(kInstallFirstText));
        const std::optional<std::string> program = program_of(*manifest);
        if (!program) return reject(std::string(kInstallFirstText));

        auto started = start_game({hy::core::install_path(folder, *program), folder, arguments});
        if (!started) return reject("Could not start Halcyra: " + started.error());
        game.emplace(std::move(*started));
        state.game.set(channel);
    }
    state.logger().log_line("Started Halcyra " + channel + " build " + log_text(manifest->id) + " with " +
                            log_text(format_argument_list(arguments)));
    send_game_event(app, channel, true, std::nullopt);
    apply_after_launch(app, settings.afterLaunch);
    // Not cut short when the launcher stops: the watcher's one wait is the game's end.
    app.threads().start("the game-exit watcher", [&app, game = std::move(*game), channel](std::stop_token) mutable {
        watch_game_exit(app, std::move(game), channel);
    });
    return null_answer();
}

}  // namespace hy::app
