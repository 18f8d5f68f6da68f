// The sign-in's secrets: random tokens from the operating system's random source in URL-safe base64 without
// padding (hy/core/util/base64.hpp), and the PKCE S256 challenge of a verifier.
//
// Threads: pure functions and the system random source; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace hy::client {

// n random bytes, encoded; the error is "The system random source failed: {}".
std::expected<std::string, std::string> random_token(std::size_t n);

// base64url(SHA-256(verifier)): 43 characters.
std::string s256_challenge(std::string_view verifier);

}  // namespace hy::client
