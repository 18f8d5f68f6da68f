// `launcher_update_check` and `launcher_update_install` over the shell's updater service.
#include "window/self_update.hpp"

#include <nlohmann/json.hpp>

#include "hy/context/config.hpp"

namespace hy::app {
namespace {

// Answered as is both when installing starts while busy and when the updater's callback refuses
// later, so the page sees one text for both.
constexpr std::string_view kBusyText = "Finish the download and close the game before updating the launcher.";

// Builds an updater for the feed under the current server address. A BadAddress failure gets the
// "bad update address: " prefix; any other failure passes its text through unchanged.
std::expected<std::unique_ptr<hy::shell::Updater>, std::string> build_updater(App& app) {
    auto updater = app.shell().updater(update_feed_address(app.state().server));
    if (updater) return std::move(*updater);
    if (updater.error().kind == hy::shell::UpdaterError::Kind::BadAddress)
        return std::unexpected("bad update address: " + updater.error().text);
    return std::unexpected(updater.error().text);
}

}  // namespace

std::string update_feed_address(std::string_view server) {
    return std::string(server) + std::string(hy::context::kUpdatePath);
}

Answer launcher_update_check(App& app) {
    auto updater = build_updater(app);
    if (!updater) return reject(updater.error());
    auto release = (*updater)->check();
    if (!release) return reject(release.error());
    // The check succeeded but found no newer release: the page gets a null answer, not an object.
    if (!*release) return null_answer();
    // ordered_json keeps "version" before "notes" in the answer's text.
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    info["version"] = (*release)->version;
    info["notes"] = (*release)->notes;
    return json_answer(info);
}

std::optional<Answer> launcher_update_install(App& app) {
    AppState& state = app.state();
    // The busy test comes first, so a busy launcher never builds an updater or contacts the feed.
    if (is_busy(state)) return reject(std::string(kBusyText));
    auto updater = build_updater(app);
    if (!updater) return reject(updater.error());
    auto release = (*updater)->check();
    if (!release) return reject(release.error());
    if (!*release) return reject("The launcher is already up to date.");

    state.logger().log_line("Installing launcher " + log_text((*release)->version));
    // A job or a game started during the download must not be cut off by the restart: the busy test is made
    // again right before the program is replaced.
    bool refused = false;
    // The callback runs inside the updater; returning a text refuses the replacement, and
    // returning nullopt lets it go ahead.
    auto installed = (*updater)->download_and_install(**release, [&]() -> std::optional<std::string> {
        if (!is_busy(state)) return std::nullopt;
        refused = true;
        return std::string(kBusyText);
    });
    // Checked before `installed`, so a refusal answers the plain busy text rather than the "update
    // failed" prefix.
    if (refused) return reject(std::string(kBusyText));
    if (!installed) return reject("The launcher update failed: " + installed.error());
    app.shell().restart();
    // No answer after the restart request, as the header says.
    return std::nullopt;
}

}  // namespace hy::app
