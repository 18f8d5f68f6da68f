/*
 * Makes random tokens, stored digests and PKCE values, and checks the shape of PKCE inputs; no
 * function keeps any state. random_token encodes system random bytes as URL-safe base64,
 * secret_digest gives the hex name a secret is stored under, and pkce_challenge derives the S256
 * value that is_pkce_challenge accepts.
 */
#include "secrets.hpp"

#include <openssl/crypto.h>

#include <vector>

#include "hy/core/system.hpp"
#include "hy/core/util/base64.hpp"
#include "hy/core/util/sha256.hpp"

namespace hy::devserver {

std::expected<std::string, std::string> random_token(std::size_t n) {
    std::vector<std::byte> bytes(n);
    if (auto filled = core::system_random_bytes(bytes); !filled)
        return std::unexpected("The system random source failed: " + filled.error());
    // Unpadded base64 turns n bytes into ceil(4n/3) characters; for example, 32 bytes give 43.
    return core::base64url(bytes);
}

std::string secret_digest(std::string_view secret) { return core::sha256_hex(secret); }

// A SHA-256 digest is always 32 bytes, so this challenge is always 43 characters, the exact length
// is_pkce_challenge demands.
std::string pkce_challenge(std::string_view verifier) { return core::base64url(core::sha256(verifier)); }

bool is_pkce_verifier(std::string_view verifier) {
    if (verifier.size() < 43 || verifier.size() > 128) return false;
    for (char c : verifier) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_' || c == '~';
        if (!ok) return false;
    }
    return true;
}

bool is_pkce_challenge(std::string_view challenge) {
    if (challenge.size() != 43) return false;
    for (char c : challenge) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool same_secret(std::string_view a, std::string_view b) {
    // Lengths are compared first; only texts of equal length reach CRYPTO_memcmp, whose running
    // time depends on the length alone.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace hy::devserver
