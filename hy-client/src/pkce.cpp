#include "hy/client/pkce.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "hy/core/util/base64.hpp"
#include "hy/core/util/sha256.hpp"

namespace hy::client {

std::expected<std::string, std::string> random_token(std::size_t n) {
    std::vector<std::byte> bytes(n);
    std::size_t filled = 0;
    while (filled < n) {
        const ssize_t got = getrandom(bytes.data() + filled, n - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("The system random source failed: " + std::string(std::strerror(errno)));
        }
        filled += static_cast<std::size_t>(got);
    }
    return hy::core::base64url(bytes);
}

std::string s256_challenge(std::string_view verifier) { return hy::core::base64url(hy::core::sha256(verifier)); }

}  // namespace hy::client
