// `launch`, taking in a game found running, and the two game-exit watchers.
#include "game/game.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/main_window.hpp"
#include "game/game_arguments.hpp"
#include "game/game_process.hpp"
#include "hy/core/records.hpp"
#include "hy/core/validate.hpp"
#include "library/channels.hpp"
#include "library/folder_users.hpp"

namespace hy::app {
namespace {

constexpr std::string_view kInstallFirstText = "Install the game first.";
constexpr std::string_view kAlreadyRunningText = "Halcyra is already running.";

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

// Through the main loop, the only thread that may touch the window; after the "game" event sent before it. The
// shell outlives the application handle, so the posted task needs only the shell.
void apply_after_launch(App& app, const std::string& after_launch) {
    app.shell().post([&shell = app.shell(), after_launch] {
        if (!shell.has_main_window()) return;
        if (after_launch == "tray") shell.hide_window();
        if (after_launch == "minimize") shell.minimize_window();
    });
}

// The game slot emptied (after the game has ended), the play time logged, the page told, the window back.
void game_ended(App& app, const std::string& channel, std::chrono::steady_clock::time_point started,
                std::optional<int> code) {
    app.state().game.set(std::nullopt);
    const auto played = std::chrono::steady_clock::now() - started;
    const auto minutes = std::chrono::duration_cast<std::chrono::seconds>(played).count() / 60;
    app.state().logger().log_line("Halcyra " + channel + " closed after " + std::to_string(minutes) +
                                  " min with code " + exit_code_text(code));
    send_game_event(app, channel, false, code);
    hy::shell::Shell& shell = app.shell();
    shell.post([&shell] { show_main_window(shell); });
}

void watch_game_exit(App& app, GameProcess game, const std::string& channel) {
    const auto started = std::chrono::steady_clock::now();
    const std::optional<int> code = game.wait();
    app.state().startedGame.set(std::nullopt);
    game_ended(app, channel, started, code);
}

// A program of the build in `folder` that runs without this launcher having started it.
std::optional<int> found_program(std::span<const ProcessEntry> table, const fs::path& folder, const OwnProcesses& own) {
    for (const auto& user : folder_users(table, folder, own))
        if (user.runsFromIt) return user.id;
    return std::nullopt;
}

// The game is over when no program of its build runs any more: a game may start itself anew, or leave a part of
// it running for a while.
void watch_found_game_until_end(App& app, const FoundGame& game, const std::stop_token& stop) {
    const auto started = std::chrono::steady_clock::now();
    for (std::optional<int> process = game.process; process;) {
        if (!app.processes().wait_for_end(*process, stop)) return;  // the launcher is ending
        process = found_program(app.processes().read(), game.folder, own_processes(app));
    }
    game_ended(app, game.channel, started, std::nullopt);
}

}  // namespace

std::string exit_code_text(std::optional<int> code) { return code ? "Some(" + std::to_string(*code) + ")" : "None"; }

std::optional<FoundGame> take_in_found_game(App& app, std::span<const std::string_view> channels) {
    AppState& state = app.state();
    if (state.game.get()) return std::nullopt;
    const Settings settings = settings_snapshot(state);
    const OwnProcesses own = own_processes(app);
    const std::vector<ProcessEntry> table = app.processes().read();
    for (const std::string_view channel : channels) {
        const fs::path folder = channel_install_dir(settings, channel);
        const auto process = found_program(table, folder, own);
        if (!process) continue;
        FoundGame found{std::string(channel), folder, *process};
        {
            // Against a launch or another look that found it too: only one of them fills the slot.
            std::lock_guard activity(state.activity);
            const bool filled = state.game.with([&](std::optional<std::string>& game) {
                if (game) return false;
                game = found.channel;
                return true;
            });
            if (!filled) return std::nullopt;
        }
        state.logger().log_line("Halcyra " + found.channel + " is running without this launcher having started it");
        send_game_event(app, found.channel, true, std::nullopt);
        return found;
    }
    return std::nullopt;
}

void watch_found_game(App& app, FoundGame game) {
    app.threads().start("the game-exit watcher", [&app, game = std::move(game)](std::stop_token stop) {
        watch_found_game_until_end(app, game, stop);
    });
}

Outcome launch(App& app, const std::string& channel) {
    if (!is_channel(channel)) return reject("That channel does not exist.");
    AppState& state = app.state();
    const Settings settings = settings_snapshot(state);
    const fs::path folder = channel_install_dir(settings, channel);
    const std::vector<std::string> arguments = game_arguments(settings.windowMode, settings.extraArgs);
    // The game running without this launcher is shown as running, and no second one is started beside it, whichever
    // channel's it is (the pressed channel's is looked for first). Its watcher starts once the refusal is on its
    // way, so the page hears of the game's end only after it.
    std::vector<std::string_view> channels{channel};
    for (const std::string_view other : kChannels)
        if (other != channel) channels.push_back(other);
    if (auto found = take_in_found_game(app, channels))
        return {reject(std::string(kAlreadyRunningText)),
                [&app, found = std::move(*found)]() mutable { watch_found_game(app, std::move(found)); }};
    std::optional<hy::core::Manifest> manifest;
    std::optional<GameProcess> game;
    {
        // The checks, the start and the fill form one step against an uninstall running in the waiting pool, so
        // the game never starts from a folder whose files are being removed.
        std::lock_guard activity(state.activity);
        if (state.game.get()) return reject(std::string(kAlreadyRunningText));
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
        state.startedGame.set(game->id());
        state.game.set(channel);
    }
    state.logger().log_line("Started Halcyra " + channel + " build " + log_text(manifest->id) + " with " +
                            log_text(format_argument_list(arguments)));
    send_game_event(app, channel, true, std::nullopt);
    apply_after_launch(app, settings.afterLaunch);
    // Not cut short when the launcher stops: the watcher's one wait is the game's end. It starts once the answer is
    // on its way, so the page hears of the game's end only after it.
    return {null_answer(), [&app, game = std::move(*game), channel]() mutable {
                app.threads().start("the game-exit watcher",
                                    [&app, game = std::move(game), channel](std::stop_token) mutable {
                                        watch_game_exit(app, std::move(game), channel);
                                    });
            }};
}

}  // namespace hy::app
