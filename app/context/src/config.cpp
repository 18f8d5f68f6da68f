#include "hy/context/config.hpp"

#ifndef HY_UPDATE_PUBKEY
#error "HY_UPDATE_PUBKEY names the update feed's public key; CMake sets it"
#endif

namespace hy::context {

std::string_view update_public_key() { return HY_UPDATE_PUBKEY; }

std::expected<AppConfig, std::string> generate_context(const FileTable& files) {
    AppConfig config;
    auto version = parse_semantic_version(config.version);
    // Appended rather than `"\"" + std::string(...)`: GCC 12 at -O3 reports a false -Wrestrict on that form.
    if (!version)
        return std::unexpected(std::string("\"").append(config.version).append("\" is not a semantic version."));
    config.version_parts = std::move(*version);
    config.update_public_key = update_public_key();
    config.files = &files;
    return config;
}

}  // namespace hy::context
