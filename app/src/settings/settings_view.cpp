// save_settings and log_tail.
#include "settings/settings_view.hpp"

#include <nlohmann/json.hpp>

namespace hy::app {

// Sanitizes first, then checks, sets aside an unreadable file and writes. Only after the write
// does it apply the new limit and publish the settings, so any earlier failure returns with the
// running limiter and stored settings unchanged.
Answer save_settings(App& app, const Settings& incoming) {
    auto& state = app.state();
    Settings settings = sanitize_settings(incoming);
    const std::string current = settings_snapshot(state).library;
    settings.library = library_as_shown(std::move(settings.library), current);
    // Only a change of library is refused while a job is held; saving with the same library goes
    // on during a download.
    if (settings.library != current && state.job.with([](const std::optional<Job>& job) { return job.has_value(); }))
        return reject("Stop the download before moving the game library.");
    // What the launcher could not read at start (it ran on the defaults) is the player's, not the launcher's to
    // overwrite.
    auto kept = keep_unreadable_settings(state.settingsPath, app.files());
    if (!kept) return reject("Could not save settings: " + kept.error());
    // A path inside means the unreadable file was set aside there; an empty result logs nothing.
    if (*kept)
        state.logger().log_line("The settings file could not be read; it was kept as " +
                                log_text(kept->value().string()));
    if (auto written = write_settings(state.settingsPath, settings, app.files()); !written)
        return reject("Could not save settings: " + written.error().text);
    state.limiter->set_rate(hy::client::mbps_to_bytes_per_second(settings.limitMbps));
    state.settings.set(settings);
    return serialize_settings(settings);
}

Answer log_tail(App& app) { return json_answer(nlohmann::json(app.state().logger().tail_lines())); }

}  // namespace hy::app
