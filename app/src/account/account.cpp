// refresh_profile, request_access, sign_out, news and admin.
#include "account/account.hpp"

#include "account/session_store.hpp"
#include "base/auth_error.hpp"
#include "hy/client/endpoints.hpp"
#include "hy/core/util/controls.hpp"

namespace hy::app {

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
    if (state.job.with([](const std::optional<Job>& job) { return job.has_value(); }))
        return reject("Stop the download before signing out.");
    (void)hy::client::api_sign_out(api_client_snapshot(state));  // the local sign-out happens whatever it answers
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
    if (path.size() < 11 || !path.starts_with("/api/admin/")) return false;
    // Besides "..", every form a decoder on the way could turn into it or into another path: an encoded dot, a
    // backslash, a fragment, a control character.
    for (std::string_view refused : {"..", "%2e", "%2E", "\\", "#"})
        if (path.find(refused) != std::string_view::npos) return false;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (hy::core::control_length(path.substr(i)) != 0) return false;
    return true;
}

Answer admin_blocking(App& app, const std::string& method, const std::string& path,
                      const std::optional<nlohmann::json>& body) {
    auto answer = hy::client::admin_request(api_client_snapshot(app.state()), method, path, body);
    if (method != "GET")
        app.state().logger().log_line("Admin " + log_text(method) + " " + path + ": " + (answer ? "done" : "failed"));
    if (!answer) return reject(auth_error_text(answer.error()));
    return json_answer(*answer);
}

}  // namespace hy::app
