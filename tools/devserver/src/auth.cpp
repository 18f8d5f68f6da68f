/*
 * Handles sign-in in two steps and then tracks sessions, keeping each as a JSON file named by
 * secret_digest of its token. issue_grant stores the account, the PKCE challenge and an expiry in
 * the grants folder and answers the raw grant. exchange takes a grant by deleting its file, then
 * checks the expiry and the verifier before writing a session file with a fresh token. account_of
 * turns a bearer token into an account by reading that session file, and sign_out deletes it.
 * Neither file holds the raw token itself.
 */
#include "auth.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "hy/core/fileio.hpp"
#include "secrets.hpp"

namespace hy::devserver {

namespace {

constexpr std::string_view kGrantRefused =
    "The sign-in could not be confirmed. Press Sign in with Discord to try again.";

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

ApiError signed_out_error() { return {401, "Your sign-in expired. Sign in again to continue."}; }

ApiResult<std::string> Auth::issue_grant(std::string_view discord_id, std::string_view challenge) const {
    if (!is_pkce_challenge(challenge))
        return std::unexpected(bad_request("The sign-in request has no valid challenge."));
    // Only the grant's digest names the file, so exchange finds it again by hashing the grant the
    // caller presents.
    auto grant = random_token(32);
    if (!grant) return std::unexpected(ApiError{500, grant.error()});
    const json record = {
        {"discordId", discord_id}, {"challenge", challenge}, {"expiresAt", unix_now() + kGrantLifetime.count()}};
    auto saved =
        write_json_file(store_.layout().grants_dir() / (secret_digest(*grant) + ".json"), record, store_.files());
    if (!saved) return std::unexpected(store_failure(saved.error()));
    return *grant;
}

ApiResult<Session> Auth::exchange(std::string_view grant, std::string_view verifier, std::string_view device) const {
    const fs::path file = store_.layout().grants_dir() / (secret_digest(grant) + ".json");
    auto record = read_json_file(file, store_.files());
    // Removing the file is what takes the grant: of two exchanges at once only one removal succeeds.
    if (!record || !store_.files().remove_file(file)) return std::unexpected(bad_request(std::string(kGrantRefused)));
    // A record with no expiresAt reads as 0 and counts as expired. A record whose expiresAt equals
    // the current second is still accepted.
    if (!record->is_object() || record->value("expiresAt", std::int64_t{0}) < unix_now()) {
        return std::unexpected(bad_request("The sign-in took too long. Press Sign in with Discord to try again."));
    }
    // The grant file is already gone by now, so a wrong verifier uses up the grant and a new
    // sign-in is needed.
    if (!is_pkce_verifier(verifier) ||
        !same_secret(pkce_challenge(verifier), record->value("challenge", std::string()))) {
        return std::unexpected(bad_request(std::string(kGrantRefused)));
    }
    auto token = random_token(32);
    if (!token) return std::unexpected(ApiError{500, token.error()});
    // A record without a discordId gives a session for the empty id.
    Session session{*token, record->value("discordId", std::string())};
    const json stored = {{"discordId", session.discordId}, {"device", device}, {"createdAt", now_iso8601()}};
    auto saved =
        write_json_file(store_.layout().sessions_dir() / (secret_digest(*token) + ".json"), stored, store_.files());
    if (!saved) return std::unexpected(store_failure(saved.error()));
    return session;
}

ApiResult<std::string> Auth::account_of(const httplib::Request& req) const {
    const auto token = bearer_token(req);
    if (!token) return std::unexpected(signed_out_error());
    auto record = read_json_file(store_.layout().sessions_dir() / (secret_digest(*token) + ".json"), store_.files());
    // A missing, unreadable or malformed session file answers the same 401 as having no token.
    if (!record || !record->is_object() || !(*record)["discordId"].is_string()) {
        return std::unexpected(signed_out_error());
    }
    return (*record)["discordId"].get<std::string>();
}

ApiResult<> Auth::sign_out(const httplib::Request& req) const {
    auto who = account_of(req);
    if (!who) return std::unexpected(who.error());
    // account_of has already answered an error when there is no bearer token, so the dereference
    // here has a value.
    const fs::path file = store_.layout().sessions_dir() / (secret_digest(*bearer_token(req)) + ".json");
    // ENOENT counts as done, so a session that another sign-out already removed still answers an
    // empty object.
    if (auto gone = store_.files().remove_file(file); !gone && gone.error().code != ENOENT)
        return std::unexpected(store_failure("could not end the session"));
    return json::object();
}

}  // namespace hy::devserver
