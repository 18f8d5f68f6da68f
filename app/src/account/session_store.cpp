// The stored sign-in in the system keyring.
#include "account/session_store.hpp"

namespace hy::app {

std::optional<std::string> read_stored_token(hy::shell::Shell& shell) {
    auto entry = shell.credential_entry(kCredentialService, kCredentialUser);
    if (!entry) return std::nullopt;
    auto secret = (*entry)->get();
    if (!secret) return std::nullopt;
    return *secret;
}

namespace {

// write_store takes no lock itself. Both callers hold sessionWrites around it.
void write_store(App& app, const std::optional<std::string>& token) {
    auto& logger = app.state().logger();
    auto entry = app.shell().credential_entry(kCredentialService, kCredentialUser);
    // An unavailable keyring is only logged. The API client replacement in store_credentials still
    // happens afterwards.
    if (!entry) return logger.log_line("The system keyring is not available: " + log_text(entry.error()));
    if (!token) {
        (void)(*entry)->remove();  // a missing entry is as good as a deleted one
        return;
    }
    if (auto stored = (*entry)->set(*token); !stored)
        logger.log_line("Could not save the sign-in to the system keyring: " + log_text(stored.error()));
}

}  // namespace

void store_credentials(App& app, const std::optional<std::string>& token) {
    // The lock spans both the keyring write and the client replacement, so a concurrent
    // forget_credentials_if_current cannot slip between them.
    std::lock_guard writes(app.state().sessionWrites);
    write_store(app, token);
    auto& state = app.state();
    state.api.set(hy::client::api_client_new(state.server, token));
}

bool forget_credentials_if_current(App& app, const std::optional<std::string>& expected) {
    auto& state = app.state();
    std::lock_guard writes(state.sessionWrites);
    // The fresh client is built before the api slot is locked, so that lock covers only the
    // comparison and the move.
    auto fresh = hy::client::api_client_new(state.server, std::nullopt);
    const bool replaced = state.api.with([&](hy::client::ApiClient& api) {
        if (api.token() != expected) return false;
        api = std::move(fresh);
        return true;
    });
    // The keyring entry is deleted only after a successful replacement, while sessionWrites is
    // still held.
    if (replaced) write_store(app, std::nullopt);
    return replaced;
}

}  // namespace hy::app
