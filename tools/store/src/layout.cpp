/*
 * Decides which names the store accepts and where each item lives under the root. Build ids,
 * channel names and table names must pass is_store_name before they become path components.
 * Unfinished work is named with a leading dot plus one of two suffixes, so it never passes that
 * check and cannot be taken for a published entry. Pieces sit in a two-character fan-out folder
 * under chunks_dir, named by their hash.
 */
#include "hy/store/layout.hpp"

#include "hy/core/util/sha256.hpp"

namespace hy::store {

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp-write";
constexpr std::string_view kRemovalSuffix = ".tmp-delete";

// ".<id><suffix>", built by appending: GCC 12 at -O3 takes `"." + std::string(...)` for an overlapping copy and
// warns (-Wrestrict), a false positive of its string insert.
std::string hidden_name(std::string_view id, std::string_view suffix) {
    std::string name;
    name.reserve(1 + id.size() + suffix.size());
    name.append(".").append(id).append(suffix);
    return name;
}

}  // namespace

bool is_store_name(std::string_view name) {
    // Rejecting a leading dot excludes ".", ".." and the hidden staging and removal names. The
    // allowed characters exclude '/', so a valid name is always a single path component.
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_piece_temporary_name(std::string_view name) {
    // A piece being written is named with its SHA-256 hex plus ".tmp-write". Any other name with
    // that suffix does not match.
    return name.ends_with(kTemporarySuffix) &&
           core::is_sha256_hex(name.substr(0, name.size() - kTemporarySuffix.size()));
}

std::string_view unfinished_build_id(std::string_view name) {
    if (!name.starts_with('.')) return {};
    for (std::string_view suffix : {kTemporarySuffix, kRemovalSuffix}) {
        if (!name.ends_with(suffix)) continue;
        // For ".b7.tmp-delete" the leading dot and the suffix are stripped, leaving "b7". If that
        // id is not a store name, the result is empty, which means "not an unfinished build".
        const std::string_view id = name.substr(1, name.size() - 1 - suffix.size());
        return is_store_name(id) ? id : std::string_view();
    }
    return {};
}

fs::path StoreLayout::chunk(std::string_view hash) const {
    // For a hash "ab12…" the path is chunks_dir()/ab/ab12…, which spreads the pieces over many
    // folders.
    return chunks_dir() / std::string(hash.substr(0, 2)) / std::string(hash);
}

fs::path StoreLayout::build_staging_dir(std::string_view id) const {
    return builds_dir() / hidden_name(id, kTemporarySuffix);
}

fs::path StoreLayout::build_removal_dir(std::string_view id) const {
    return builds_dir() / hidden_name(id, kRemovalSuffix);
}

fs::path StoreLayout::channel_manifest(std::string_view channel) const {
    return manifests_dir() / (std::string(channel) + ".json");
}

fs::path StoreLayout::db(std::string_view name) const { return root_ / "db" / (std::string(name) + ".json"); }

}  // namespace hy::store
