#include "hy/context/config.hpp"

#ifndef HY_UPDATE_PUBKEY
#error "HY_UPDATE_PUBKEY names the update feed's public key; CMake sets it"
#endif

namespace hy::context {

std::string_view update_public_key() { return HY_UPDATE_PUBKEY; }

std::expected<AppConfig, std::string> generate_context(const FileTable& files) {
    AppConfig config;
    auto version = parse_semantic_version(config.version);
    if (!version) return std::unexpected("\"" + std::string(config.version) + "\" is not a semantic version.");
    config.version_parts = std::move(*version);
    config.update_public_key = update_public_key();
    config.files = &files;
    return config;
}

}  // namespace hy::context
