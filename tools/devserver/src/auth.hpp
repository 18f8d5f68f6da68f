// Sign-in grants and sessions. A grant is issued by the sign-in page for one account and one PKCE challenge,
// lives for a short time and can be exchanged once; the exchange checks the verifier against the challenge and
// answers a fresh random session token. Grants and sessions are stored under the SHA-256 of their secret, so the
// store never holds a usable secret and nothing that could be logged is one.
//
// Threads: any; a grant's single use is decided by the file system (only one removal of its file succeeds).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "http_answer.hpp"
#include "store_names.hpp"

namespace hy::devserver {

inline constexpr std::chrono::seconds kGrantLifetime{120};

struct Session {
    std::string token;
    std::string discordId;
};

class Auth {
public:
    explicit Auth(const Store& store) : store_(store) {}

    // A new grant for the account and the challenge (43 characters of URL-safe base64).
    ApiResult<std::string> issue_grant(std::string_view discord_id, std::string_view challenge) const;

    // Takes the grant (it can never be used again, whatever the outcome), checks its age and the verifier, and
    // opens a session for its account.
    ApiResult<Session> exchange(std::string_view grant, std::string_view verifier, std::string_view device) const;

    // The account id of the request's bearer token; 401 without a valid one.
    ApiResult<std::string> account_of(const httplib::Request& req) const;

    // Ends the session of the request's bearer token; 401 without a valid one.
    ApiResult<> sign_out(const httplib::Request& req) const;

private:
    const Store& store_;
};

// The 401 every call without a valid session gets.
ApiError signed_out_error();

}  // namespace hy::devserver
