/*
 * Checks the names and hashes that may become parts of store paths, and builds the paths of
 * chunks, channel manifests and tables under the store root.
 */
#include "store_layout.hpp"

namespace hy::devserver {

bool is_store_name(std::string_view name) {
    // A name has 1 to 128 characters from letters, digits, '.', '_' and '-', and must not start
    // with '.'. So it can't be "." or "..", name a hidden file, or contain a slash.
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Chunks are spread over subfolders by the first two characters of their hash: a hash starting
// "ab" lands in <chunks>/ab/<hash>.
fs::path StoreLayout::chunk(std::string_view hash) const {
    return chunks_dir() / std::string(hash.substr(0, 2)) / std::string(hash);
}

fs::path StoreLayout::channel_manifest(std::string_view channel) const {
    return root_ / "manifests" / (std::string(channel) + ".json");
}

fs::path StoreLayout::db(std::string_view name) const { return root_ / "db" / (std::string(name) + ".json"); }

}  // namespace hy::devserver
