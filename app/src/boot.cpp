// boot: the first view's snapshot, gathered from the account, the settings, the job and the game slots.
#include "boot.hpp"

#include "account/account.hpp"
#include "account/session_store.hpp"
#include "game/game.hpp"
#include "hy/client/endpoints.hpp"
#include "hy/context/identity.hpp"
#include "library/channels.hpp"
#include "settings/settings.hpp"

namespace hy::app {

// Reads the token once, asks the server for the profile only when there is one, and maps the three
// results to the snapshot's signedIn, offline and message. A found game's watcher goes into the
// outcome's follow-up step, so it starts only after the answer.
Outcome boot_blocking(App& app) {
    auto& state = app.state();
    const std::string version(hy::context::kVersion);
    // This same token value is later handed to forget_credentials_if_current, so a 401 forgets
    // only the sign-in this call used.
    const auto token = api_client_snapshot(state).token();

    std::optional<hy::client::Profile> profile;
    bool signedIn = false;
    bool offline = false;
    std::string message;
    std::string outcome = "signed out";
    // With no stored token there is no server call: the snapshot says signed out, with an empty
    // message.
    if (token) {
        auto me = hy::client::get_me(api_client_snapshot(state));
        if (me) {
            profile = std::move(*me);
            signedIn = true;
            outcome = "signed in as " + log_text(profile->name);
        } else if (me.error().status == 401) {
            // Only the sign-in this boot sent is forgotten: one that finished meanwhile stays.
            forget_credentials_if_current(app, token);
            message = kSignInExpiredText;
        } else {
            signedIn = true;
            offline = true;
            message = me.error().message;
            outcome = "server unreachable";
        }
    }
    state.logger().log_line("Launcher " + version + " started, server " + log_text(state.server) + ", " + outcome);

    // A launcher started while the game runs (an earlier one started it) shows the game running.
    std::optional<FoundGame> found = take_in_found_game(app, kChannels);
    const auto job = job_info(state);
    const auto game = state.game.get();
    const auto& selftest = state.selftest;
    nlohmann::ordered_json snapshot = nlohmann::ordered_json::object();
    snapshot["version"] = version;
    snapshot["server"] = state.server;
    snapshot["settings"] = settings_to_ordered(settings_snapshot(state));
    snapshot["profile"] = profile ? hy::client::profile_to_ordered(*profile) : nlohmann::ordered_json();
    snapshot["signedIn"] = signedIn;
    snapshot["offline"] = offline;
    snapshot["message"] = message;
    snapshot["job"] =
        job ? nlohmann::ordered_json{{"channel", job->channel}, {"kind", job->kind}} : nlohmann::ordered_json();
    snapshot["game"] = game ? nlohmann::ordered_json(*game) : nlohmann::ordered_json();
    // An empty string when there is no self-test or it carries no action.
    snapshot["selftest"] = selftest && selftest->action ? *selftest->action : std::string();
    // Without a found game there is no follow-up step; with one, the found game is moved into the
    // step that starts its watcher.
    if (!found) return json_answer(snapshot);
    return {json_answer(snapshot),
            [&app, found = std::move(*found)]() mutable { watch_found_game(app, std::move(found)); }};
}

}  // namespace hy::app
