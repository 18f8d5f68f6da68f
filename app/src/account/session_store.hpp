// The stored sign-in: the session token in the system keyring (service "Halcyra Launcher", user
// "discord-session"), reached through the shell's credential store. Writing it also gives `AppState` a new API
// client, so the following calls carry the new token or none.
//
// Threads: any thread; the api slot's lock is held only for the replacement.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/app.hpp"
#include "hy/shell/shell.hpp"

namespace hy::app {

inline constexpr std::string_view kCredentialService = "Halcyra Launcher";
inline constexpr std::string_view kCredentialUser = "discord-session";

// The stored token, or none for every failure of the store (no entry, no access, no store), unreported.
std::optional<std::string> read_stored_token(hy::shell::Shell& shell);

// Stores (or, without a token, deletes) the stored sign-in and replaces the API client. Failures of the store are
// logged, never returned: a sign-in then lasts only until the launcher exits.
void store_credentials(App& app, const std::optional<std::string>& token);

// Replaces the API client only while it still holds `expected` as its token; true when it did. The stored
// sign-in is deleted only then, so a sign-in that finished meanwhile is not undone.
bool forget_credentials_if_current(App& app, const std::optional<std::string>& expected);

}  // namespace hy::app
