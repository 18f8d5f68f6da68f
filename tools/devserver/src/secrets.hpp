// Random secrets and their digests: session tokens and sign-in grants come from the system's random source
// (getrandom) and are kept on disk only as SHA-256 digests; PKCE's S256 check.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace hy::devserver {

// n random bytes from getrandom as URL-safe base64 without padding; an error text when the source fails.
std::expected<std::string, std::string> random_token(std::size_t n);

// SHA-256 as 64 lower-case hex digits: the name under which a secret is stored.
std::string secret_digest(std::string_view secret);

// RFC 7636 S256: URL-safe base64 without padding of SHA-256(verifier).
std::string pkce_challenge(std::string_view verifier);

// A verifier of RFC 7636: 43 to 128 characters of A-Z a-z 0-9 "-" "." "_" "~".
bool is_pkce_verifier(std::string_view verifier);

// A challenge of S256: 43 characters of URL-safe base64.
bool is_pkce_challenge(std::string_view challenge);

// Comparison whose time does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace hy::devserver
