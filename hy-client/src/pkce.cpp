#include "hy/client/pkce.hpp"

#include <vector>

#include "hy/core/system.hpp"
#include "hy/core/util/base64.hpp"
#include "hy/core/util/sha256.hpp"

namespace hy::client {

std::expected<std::string, std::string> random_token(std::size_t n) {
    std::vector<std::byte> bytes(n);
    if (auto filled = hy::core::system_random_bytes(bytes); !filled)
        return std::unexpected("The system random source failed: " + filled.error());
    return hy::core::base64url(bytes);
}

std::string s256_challenge(std::string_view verifier) { return hy::core::base64url(hy::core::sha256(verifier)); }

}  // namespace hy::client
