// boot, refresh_profile, request_access, sign_out, news and admin.
#include "account/account.hpp"

#include "account/session_store.hpp"
#include "auth_error.hpp"
#include "game/game.hpp"
#include "hy/client/endpoints.hpp"
#include "hy/context/identity.hpp"
#include "hy/core/util/controls.hpp"

namespace hy::app {

// Three results come out of the token check. With no token, every flag stays false and the outcome
// stays "signed out". A 401 forgets the sign-in and sets only the expiry message. Any other
// failure keeps the sign-in: signedIn and offline are both true and the message is the server's
// error text.
Outcome boot_blocking(App& app) {
    auto& state = app.state();
    const std::string version(hy::context::kVersion);
    const auto token = api_client_snapshot(state).token();

    std::optional<hy::client::Profile> profile;
    bool signedIn = false;
    bool offline = false;
    std::string message;
    std::string outcome = "signed out";
    // The token is read from one snapshot, while get_me takes a second one. The token passed to
    // forget_credentials_if_current is therefore the one this boot read, not whatever the client
    // holds later.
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
            // This branch covers every failure other than a 401, not only an unreachable server.
            signedIn = true;
            offline = true;
            message = me.error().message;
            outcome = "server unreachable";
        }
    }
    state.logger().log_line("Launcher " + version + " started, server " + log_text(state.server) + ", " + outcome);

    // A launcher started while the game runs (an earlier one started it) shows the game running.
    static constexpr std::string_view kChannels[] = {"live", "test"};
    // When a running game is found here, watching it is put off into the Outcome's second step, so
    // the watcher starts only once the snapshot answer is on its way.
    std::optional<FoundGame> found = take_in_found_game(app, kChannels);
    const auto job = job_info(state);
    const auto game = state.game.get();
    const auto& selftest = state.selftest;
    // ordered_json keeps keys in insertion order, so the page receives the fields in the order
    // written below. A missing profile, job or game becomes JSON null.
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
    // An empty string covers both no self-test and a self-test without an action.
    snapshot["selftest"] = selftest && selftest->action ? *selftest->action : std::string();
    if (!found) return json_answer(snapshot);
    // The lambda is mutable so the captured game can be moved into watch_found_game. After that
    // one call it no longer holds the game.
    return {json_answer(snapshot),
            [&app, found = std::move(*found)]() mutable { watch_found_game(app, std::move(found)); }};
}

// Unlike boot, a 401 here forgets nothing: every error, 401 included, becomes a rejection through
// auth_error_text.
Answer refresh_profile_blocking(App& app) {
    auto profile = hy::client::get_me(api_client_snapshot(app.state()));
    if (!profile) return reject(auth_error_text(profile.error()));
    return hy::client::profile_to_json(*profile);
}

Answer request_access_blocking(App& app, const std::string& note) {
    auto profile = hy::client::api_request_access(api_client_snapshot(app.state()), note);
    if (!profile) return reject(auth_error_text(profile.error()));
    app.state().logger().log_line("Asked for tester access");
    return hy::client::profile_to_json(*profile);
}

Answer sign_out_blocking(App& app) {
    auto& state = app.state();
    // The job slot's lock is held only for the has_value check.
    if (state.job.with([](const std::optional<Job>& job) { return job.has_value(); }))
        return reject("Stop the download before signing out.");
    (void)hy::client::api_sign_out(api_client_snapshot(state));  // the local sign-out happens whatever it answers
    // This deletes the keyring entry and installs an API client without a token.
    store_credentials(app, std::nullopt);
    state.logger().log_line("Signed out");
    return null_answer();
}

Answer news_blocking(App& app) {
    auto news = hy::client::get_news(api_client_snapshot(app.state()));
    if (!news) return reject(auth_error_text(news.error()));
    auto items = nlohmann::ordered_json::array();
    for (const auto& item : *news) items.push_back(hy::client::news_item_to_ordered(item));
    return json_answer(items);
}

bool admin_path_allowed(std::string_view path) {
    // "/api/admin/" is 11 characters long, so the prefix alone passes the length check and fails
    // no later test.
    if (path.size() < 11 || !path.starts_with("/api/admin/")) return false;
    // Besides "..", every form a decoder on the way could turn into it or into another path: an encoded dot, a
    // backslash, a fragment, a control character.
    for (std::string_view refused : {"..", "%2e", "%2E", "\\", "#"})
        if (path.find(refused) != std::string_view::npos) return false;
    // control_length is asked about the text starting at each position. A nonzero result at any
    // position refuses the path.
    for (std::size_t i = 0; i < path.size(); ++i)
        if (hy::core::control_length(path.substr(i)) != 0) return false;
    return true;
}

Answer admin_blocking(App& app, const std::string& method, const std::string& path,
                      const std::optional<nlohmann::json>& body) {
    auto answer = hy::client::admin_request(api_client_snapshot(app.state()), method, path, body);
    // GET requests are never logged. Other methods are logged before the error check, so failed
    // ones are logged too.
    if (method != "GET")
        app.state().logger().log_line("Admin " + log_text(method) + " " + path + ": " + (answer ? "done" : "failed"));
    if (!answer) return reject(auth_error_text(answer.error()));
    return json_answer(*answer);
}

}  // namespace hy::app
