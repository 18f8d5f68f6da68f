// The commands that read the launcher server for the player's account: "refresh_profile", "request_access",
// "sign_out", "news" and the administrator pass-through "admin". A lost sign-in (HTTP 401) reaches the page as a
// rejection beginning with "auth:" (only "boot", above the areas, reports it inside its snapshot instead).
//
// Threads: the `_blocking` bodies run in the waiting pool and never hold a state lock while they wait on the
// server; `admin_path_allowed` anywhere.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.hpp"
#include "base/app.hpp"

namespace hy::app {

inline constexpr std::string_view kSignInExpiredText = "Your sign-in expired. Sign in again to continue.";
inline constexpr std::string_view kNotAnAdminActionText = "That is not an admin action.";

Answer refresh_profile_blocking(App& app);
Answer request_access_blocking(App& app, const std::string& note);
Answer sign_out_blocking(App& app);
Answer news_blocking(App& app);

// A path under "/api/admin/" that no decoder on the server's side can turn into "..".
bool admin_path_allowed(std::string_view path);
Answer admin_blocking(App& app, const std::string& method, const std::string& path,
                      const std::optional<nlohmann::json>& body);

}  // namespace hy::app
