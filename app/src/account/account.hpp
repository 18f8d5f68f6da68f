// The commands that read the launcher server for the player's account: "boot" (the page's first call, which
// restores the stored sign-in and reports what the first view needs), "refresh_profile", "request_access",
// "sign_out", "news" and the administrator pass-through "admin". A lost sign-in (HTTP 401) reaches the page as a
// rejection beginning with "auth:", except in "boot", which reports it inside its snapshot.
//
// Threads: the `_blocking` bodies run on the blocking pool and never hold a state lock while they wait on the
// server; `admin_path_allowed` anywhere.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "answer.hpp"
#include "app.hpp"

namespace hy::app {

inline constexpr std::string_view kSignInExpiredText = "Your sign-in expired. Sign in again to continue.";
inline constexpr std::string_view kNotAnAdminActionText = "That is not an admin action.";

// Also takes a game found running without this launcher into the game slot (see game.hpp): the snapshot then shows
// it, and its watcher starts once the snapshot is on its way.
Outcome boot_blocking(App& app);
Answer refresh_profile_blocking(App& app);
Answer request_access_blocking(App& app, const std::string& note);
Answer sign_out_blocking(App& app);
Answer news_blocking(App& app);

// A path under "/api/admin/" that no decoder on the server's side can turn into "..".
bool admin_path_allowed(std::string_view path);
Answer admin_blocking(App& app, const std::string& method, const std::string& path,
                      const std::optional<nlohmann::json>& body);

}  // namespace hy::app
